#pragma once
// One client connection as it is between requests: its socket, its peer's address (as text, and
// as the client's IP for the log) and nothing else. It waits for its next request through the
// reactor, without a stack or a buffer; when the socket becomes readable it borrows a Session
// from its worker, which serves the requests that keep coming and then hands the connection
// back. One thread only: its worker's.
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>

namespace vostrend::http {

class Session;
class Worker;

class Connection final : public std::enable_shared_from_this<Connection> {
 public:
  Connection(boost::asio::ip::tcp::socket socket, Worker& worker);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sets the socket up and waits for the first request.
  void start();
  // Waits, without a session, until the socket has something to read.
  void waitReadable();
  // Ends the connection from outside (the server stops).
  void abort();

  boost::asio::ip::tcp::socket& socket() noexcept { return socket_; }
  const std::string& peer() const noexcept { return peer_; }
  const std::string& clientIp() const noexcept { return clientIp_; }
  bool aborted() const noexcept { return aborted_; }
  // The session serving the connection, null while it waits.
  void setSession(Session* session) noexcept { session_ = session; }

 private:
  void onReadable(const boost::system::error_code& ec);

  boost::asio::ip::tcp::socket socket_;
  Worker& worker_;
  Session* session_ = nullptr;
  std::string peer_;      // "1.2.3.4:5678" or "[::1]:5678" (zone kept)
  std::string clientIp_;  // "1.2.3.4" or "::1", empty for a zoned address
  bool aborted_ = false;
};

}  // namespace vostrend::http
