#pragma once
// A blocking loopback TCP client for tests: every call has a timeout, nothing raises SIGPIPE.
// Reads keep bytes that arrive beyond the current answer for the next read.
#include <cstdint>
#include <string>
#include <string_view>

namespace vostrend::testing {

class TcpClient {
 public:
  // Throws std::runtime_error when the connection cannot be made in time.
  static TcpClient connect(const std::string& host, std::uint16_t port, int timeoutMs = 5000);

  TcpClient(TcpClient&& other) noexcept;
  TcpClient& operator=(TcpClient&& other) noexcept;
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;
  ~TcpClient();

  // Throws std::runtime_error when the bytes cannot all be sent within 5 s.
  void send(std::string_view bytes);
  // Everything until the peer closes or the timeout passes.
  std::string readAll(int timeoutMs = 5000);
  // Exactly one answer: the head, then the body by Content-Length, chunked framing, or until the
  // peer closes. Whatever was read up to the timeout when the answer is incomplete.
  std::string readResponse(int timeoutMs = 5000);
  // The head of one answer (through the empty line), for answers without a body such as HEAD.
  std::string readResponseHead(int timeoutMs = 5000);
  // True when the peer closed (end of stream or reset) within the timeout; bytes that arrive
  // meanwhile are kept for later reads.
  bool waitClosed(int timeoutMs);
  void closeNow();
  // Closes with a reset instead of an orderly end.
  void resetNow();
  // Ends the sending side only.
  void shutdownSend();
  int fd() const { return fd_; }

 private:
  explicit TcpClient(int fd) : fd_(fd) {}
  // Reads once into pending_; false on end of stream, error or timeout.
  bool readMore(long long deadlineMs);
  // Reads until pending_ holds `size` bytes; false when that does not happen in time.
  bool fill(std::size_t size, long long deadlineMs);
  // Position just past "\r\n" found from `from` in pending_, reading as needed; npos on failure.
  std::size_t lineEnd(std::size_t from, long long deadlineMs);
  std::string take(std::size_t size);

  int fd_ = -1;
  bool closedByPeer_ = false;
  std::string pending_;
};

// Replaces the 29-character value of every "Date: " field with "<date>".
std::string maskDate(std::string text);

}  // namespace vostrend::testing
