#pragma once
// The request logger: first handler of every chain. It runs the rest of the chain, then writes
// one line per request (and one line per attached error) to standard output in one write.
// Colours are decided once, at creation, from TERM and whether standard output is a terminal.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/local_time.hpp"
#include "web/context.hpp"

namespace vostrend::web {

inline constexpr std::string_view kLogLabel = "[VOSTREND] ";

Handler makeRequestLogger();

// Colour decision: TERM exactly "dumb" turns colours off; otherwise on only when `fd` answers the
// terminal-attributes query.
bool decideColour(const char* term, int fd);

// "2023/11/07 - 09:05:03".
std::string formatLogTimestamp(const base::CivilTime& time);

// The latency the line shows: above one minute the fraction of a second is dropped.
std::int64_t logLatency(std::int64_t nanoseconds);

struct LogEntry {
  std::string_view timestamp;  // "2023/11/07 - 09:05:03", kept by its maker while formatting
  int status = 0;
  std::int64_t latencyNs = 0;
  std::string client;  // the client's IP as the server gives it
  std::string method;
  std::string path;  // decoded path
  std::string rawQuery;
  std::vector<AttachedError> errors;
};

// The whole text: the line and its error lines.
std::string formatLogEntry(const LogEntry& entry, bool colour);

}  // namespace vostrend::web
