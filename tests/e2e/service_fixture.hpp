#pragma once
// A running service on a free loopback port in a fresh working directory.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/eventually.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tcp_client.hpp"

namespace vostrend::testing {

class RunningService {
 public:
  explicit RunningService(const std::string& mode = "release", ServiceOptions options = {}) {
    port = freePort();
    options.env.emplace("HOST", "127.0.0.1");
    options.env.emplace("PORT", std::to_string(port));
    options.env.emplace("VOSTREND_MODE", mode);
    service = std::make_unique<Service>(dir, std::move(options));
    accepting = service->waitUntilAccepting("127.0.0.1", port);
  }

  TcpClient connect() const { return TcpClient::connect("127.0.0.1", port); }

  // One request on a fresh connection; the whole answer.
  std::string exchange(const std::string& raw) const {
    TcpClient client = connect();
    client.send(raw);
    return client.readResponse();
  }

  std::string get(const std::string& target) const {
    return exchange("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
  }

  // The service's descriptor count once no connection is open (earlier clients, the probe for
  // `accepting` included, may still be closing), or -1 when that does not happen in time.
  int idleFdCount() const {
    if (!eventually([&] { return service->openConnectionCount() == 0; })) return -1;
    return service->openFdCount();
  }

  TempDir dir;
  std::uint16_t port = 0;
  std::unique_ptr<Service> service;
  bool accepting = false;
};

// Body of an answer (after the first empty line).
inline std::string headOf(const std::string& answer);

inline std::string bodyOf(const std::string& answer) {
  auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// The body of one answer, with a chunked transfer coding undone.
inline std::string decodeBody(const std::string& answer) {
  std::string head = headOf(answer);
  std::string body = bodyOf(answer);
  if (head.find("\r\nTransfer-Encoding: chunked\r\n") == std::string::npos) return body;
  std::string out;
  std::size_t pos = 0;
  while (pos < body.size()) {
    std::size_t eol = body.find("\r\n", pos);
    if (eol == std::string::npos) break;
    std::size_t n = std::stoul(body.substr(pos, eol - pos), nullptr, 16);
    if (n == 0) break;
    out.append(body, eol + 2, n);
    pos = eol + 2 + n + 2;
  }
  return out;
}

// Hands every piece read from the client to `sink` until the peer closes or the time is up.
template <typename Sink>
void readStream(TcpClient& client, Sink sink, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<char> buf(1 << 20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{client.fd(), POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    ssize_t n = ::read(client.fd(), buf.data(), buf.size());
    if (n <= 0) return;
    sink(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
}

inline std::string headOf(const std::string& answer) {
  auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? answer : answer.substr(0, end + 4);
}

}  // namespace vostrend::testing
