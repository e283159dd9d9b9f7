#pragma once
// One client connection as it is between requests: its socket, its peer's address (as text, and
// as the client's IP for the log), what its worker's readiness watch last said of the socket, and
// nothing else. It waits for its next request without a stack or a buffer; when the socket
// becomes readable it borrows a Session from its worker, which serves the requests that keep
// coming and then hands the connection back. One thread only: its worker's.
#include <cstdint>
#include <memory>
#include <string>

#include "base/unique_fd.hpp"
#include "http/readiness.hpp"

namespace vostrend::http {

class Session;
class Worker;

class Connection final : public std::enable_shared_from_this<Connection>, private ReadinessWatcher {
 public:
  // Takes over `fd`, an accepted socket.
  Connection(base::UniqueFd fd, Worker& worker);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sets the socket up and waits for the first request.
  void start();
  // Waits, without a session, until the socket has something to read.
  void waitReadable();
  // Ends the connection from outside (the server stops).
  void abort();

  // The socket, -1 once closed.
  int fd() const noexcept { return fd_.get(); }
  void closeSocket() noexcept { fd_.reset(); }
  const std::string& peer() const noexcept { return peer_; }
  const std::string& clientIp() const noexcept { return clientIp_; }
  bool aborted() const noexcept { return aborted_; }
  // The session serving the connection, null while it waits.
  void setSession(Session* session) noexcept { session_ = session; }

  // For the session. Whether a read may find bytes (or the end); false once a read found the
  // socket empty, until the socket says otherwise.
  bool readable() const noexcept { return readable_ || hungUp_ || urgent_; }
  // A read came back short: the socket is empty, unless the news said more than bytes. After a
  // hang-up the end is still to be read, and a read stops short at urgent data with the rest
  // queued behind it; no later news would announce either.
  void readShort() noexcept { readable_ = false; }
  // A read found nothing at all: whatever the news said has been read.
  void readNothing() noexcept { readable_ = hungUp_ = urgent_ = false; }
  // Whether a send may find room; false once one found the socket full.
  bool writable() const noexcept { return writable_; }
  void writeBlocked() noexcept { writable_ = false; }
  enum class Want : std::uint8_t { read, write };
  // The session's fiber is about to suspend until the socket can do `want`; it is resumed then,
  // or once the connection is aborted.
  void resumeWhenReady(Want want) noexcept;

 private:
  enum class Waiting : std::uint8_t { nothing, request, read, write };

  void onReady(std::uint32_t events) override;
  void onReadable();

  base::UniqueFd fd_;
  Worker& worker_;
  Session* session_ = nullptr;
  std::shared_ptr<Connection> self_;  // keeps the connection while it waits for a request
  std::string peer_;                  // "1.2.3.4:5678" or "[::1]:5678" (zone kept)
  std::string clientIp_;              // "1.2.3.4" or "::1", empty for a zoned address
  Waiting waiting_ = Waiting::nothing;
  // The watch reports readiness at once when it starts, so both begin unknown, as false.
  bool readable_ = false;
  bool writable_ = false;
  bool hungUp_ = false;
  bool urgent_ = false;
  bool aborted_ = false;
};

}  // namespace vostrend::http
