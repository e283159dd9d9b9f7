#pragma once
// In-process server on 127.0.0.1 with an ephemeral port, serving on its own thread, for the
// server tests; plus a count of open descriptors.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "http/server.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/tcp_client.hpp"

namespace vostrend::testing {

class TestServer {
 public:
  // With `oneWorker`, the server runs one worker thread, whatever CPUs the test may use.
  explicit TestServer(http::Handler handler, bool oneWorker = false) {
    auto listened = http::Server::listen("127.0.0.1:0", std::move(handler));
    if (listened.failed()) throw std::runtime_error(listened.error().text());
    server_ = std::move(listened).value();
    // The server sizes its workers from the CPUs its serving thread may use, which that thread
    // takes from the one that starts it.
    cpu_set_t all;
    const bool pin = oneWorker && ::sched_getaffinity(0, sizeof all, &all) == 0;
    if (pin) {
      cpu_set_t one;
      CPU_ZERO(&one);
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
          CPU_SET(cpu, &one);
          break;
        }
      }
      ::sched_setaffinity(0, sizeof one, &one);
    }
    thread_ = std::thread([this] { result_ = server_->serve(); });
    if (pin) ::sched_setaffinity(0, sizeof all, &all);
  }
  ~TestServer() { stop(); }

  void stop() {
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
  }
  const std::string& result() const { return result_; }
  std::uint16_t port() const { return server_->port(); }
  TcpClient connect() const { return TcpClient::connect("127.0.0.1", port()); }

  // One connection: sends `request`, then reads until the server closes (or 5 s pass).
  std::string exchange(std::string_view request) const {
    TcpClient client = connect();
    client.send(request);
    return client.readAll();
  }

 private:
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
  std::string result_;
};

// Entries of /proc/self/fd, "." and ".." and this reading's own descriptor included: for
// comparing one count with another.
inline int openDescriptorCount() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

inline std::uint16_t localPort(const TcpClient& client) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ::getsockname(client.fd(), reinterpret_cast<sockaddr*>(&local), &length);
  return ntohs(local.sin_port);
}

}  // namespace vostrend::testing
