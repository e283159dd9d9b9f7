#pragma once
// Drives the soak connections. Each thread runs one epoll loop over its share of them: it opens a
// few at a time, writes bursts of pipelined requests drawn from the mix, checks every answer as
// its bytes arrive, and ends each connection when its plan is done, when the server ends it, on a
// stall, or at the deadline, so a server that stops answering fails the run instead of hanging it.
#include <chrono>
#include <cstdint>

#include "tests/soak/request_mix.hpp"

namespace vostrend::testing {

struct LoadOptions {
  std::uint16_t port = 0;
  std::uint32_t connections = 0;
  std::uint64_t requests = 0;   // over all connections, spread evenly
  std::uint32_t pipeline = 16;  // most requests in flight on one connection
  std::uint32_t threads = 1;
  std::uint64_t seed = 1;
  // How long a connection may wait for its next byte (or its connect, or its write) before it
  // counts as stalled.
  std::chrono::milliseconds stallLimit{30000};
  std::chrono::steady_clock::time_point deadline;
  std::uint32_t reportLimit = 5;  // failures described in full
};

struct LoadCounts {
  std::uint64_t planned = 0;
  std::uint64_t sent = 0;
  std::uint64_t right = 0;
  std::uint64_t wrong = 0;
  std::uint64_t missing = 0;  // sent, and no answer came
  std::uint64_t unsent = 0;   // planned, but the connection ended first
  std::uint64_t connectFailures = 0;
  std::uint64_t earlyCloses = 0;  // the server ended a connection with requests still due
  std::uint64_t strayBytes = 0;   // connections with bytes after their last answer
  std::uint64_t stalls = 0;
  std::uint64_t bytesReceived = 0;
  std::uint32_t peakOpen = 0;  // connections open at once, at most
  bool deadlinePassed = false;

  void add(const LoadCounts& other);
};

LoadCounts runLoad(const LoadOptions& options, const RequestMix& mix);

}  // namespace vostrend::testing
