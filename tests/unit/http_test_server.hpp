#pragma once
// In-process server on 127.0.0.1 with an ephemeral port, serving on its own thread, for the
// server tests; plus a count of open descriptors.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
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
  explicit TestServer(http::Handler handler) {
    auto listened = http::Server::listen("127.0.0.1:0", std::move(handler));
    if (listened.failed()) throw std::runtime_error(listened.error().text());
    server_ = std::move(listened).value();
    thread_ = std::thread([this] { result_ = server_->serve(); });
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
