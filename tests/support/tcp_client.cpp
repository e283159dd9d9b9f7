/*
 * Puts deadlines on a non-blocking socket by polling whenever a call would block. Received bytes
 * enter pending_ through readMore; the response readers search that buffer by offset, and take()
 * cuts the finished answer off its front, leaving any surplus for the next call. Once
 * closedByPeer_ is set, readMore stops touching the socket, but buffered bytes can still be taken.
 */
#include "tests/support/tcp_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace vostrend::testing {

namespace {

// The steady clock keeps deadlines unaffected by changes to the system time.
long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Waits for `events` until the deadline; false on timeout.
bool waitFor(int fd, short events, long long deadlineMs) {
  while (true) {
    // Recomputed on each pass, so interrupting signals cannot stretch the wait. A hang-up or error
    // also counts as ready; the caller's next socket call then reports it.
    const long long left = deadlineMs - nowMs();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Value of the first field `name` (lower case) in a head, or npos-marked absence.
bool fieldValue(std::string_view head, std::string_view name, std::string& value) {
  // Starting at the first line break skips the status line.
  std::size_t start = head.find("\r\n");
  while (start != std::string_view::npos && start + 2 < head.size()) {
    start += 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end - start);
    const std::size_t colon = line.find(':');
    // Comparing the length first rules out names such as "x-content-length" and keeps both indexes
    // below in range. An empty line has no colon and never matches.
    if (colon == name.size()) {
      bool same = true;
      for (std::size_t i = 0; i < colon; ++i) same = same && lower(line[i]) == name[i];
      if (same) {
        std::string_view v = line.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        value.assign(v);
        return true;
      }
    }
    start = end;
  }
  return false;
}

}  // namespace

TcpClient TcpClient::connect(const std::string& host, std::uint16_t port, int timeoutMs) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
    throw std::runtime_error("cannot resolve " + host);
  }
  // Non-blocking from the start, so that connect returns EINPROGRESS and the deadline can apply to
  // it.
  const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ::freeaddrinfo(found);
    throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  }
  const int rc = ::connect(fd, found->ai_addr, found->ai_addrlen);
  ::freeaddrinfo(found);
  const long long deadline = nowMs() + timeoutMs;
  if (rc != 0 && errno != EINPROGRESS) {
    // Saved because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    throw std::runtime_error(std::string("connect: ") + std::strerror(error));
  }
  if (rc != 0) {
    int error = 0;
    socklen_t length = sizeof error;
    // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
    if (!waitFor(fd, POLLOUT, deadline) ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      ::close(fd);
      throw std::runtime_error("connect failed or timed out");
    }
  }
  // Without this, a small second send could be held back until the first is acknowledged,
  // upsetting tests that send a request in parts.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return TcpClient(fd);
}

TcpClient::TcpClient(TcpClient&& other) noexcept
    : fd_(other.fd_), closedByPeer_(other.closedByPeer_), pending_(std::move(other.pending_)) {
  // The moved-from client must give up the descriptor, or its destructor would close it under the
  // new owner.
  other.fd_ = -1;
}

TcpClient& TcpClient::operator=(TcpClient&& other) noexcept {
  if (this != &other) {
    // Releases the descriptor held so far, which would otherwise leak when overwritten.
    closeNow();
    fd_ = other.fd_;
    closedByPeer_ = other.closedByPeer_;
    pending_ = std::move(other.pending_);
    other.fd_ = -1;
  }
  return *this;
}

TcpClient::~TcpClient() { closeNow(); }

void TcpClient::send(std::string_view bytes) {
  const long long deadline = nowMs() + 5000;
  while (!bytes.empty()) {
    // The kernel may take only part of the bytes; the loop sends the rest under the one deadline
    // set above.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd_, POLLOUT, deadline)) {
      continue;
    }
    throw std::runtime_error(n < 0 ? std::string("send: ") + std::strerror(errno)
                                   : std::string("send timed out"));
  }
}

bool TcpClient::readMore(long long deadlineMs) {
  if (closedByPeer_ || fd_ < 0) return false;
  while (true) {
    char buffer[65536];
    // Tries to receive before waiting, so data that has already arrived is delivered even when the
    // deadline has passed.
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      pending_.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) {
      closedByPeer_ = true;
      return false;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!waitFor(fd_, POLLIN, deadlineMs)) return false;
      continue;
    }
    closedByPeer_ = true;  // reset
    return false;
  }
}

bool TcpClient::fill(std::size_t size, long long deadlineMs) {
  while (pending_.size() < size) {
    if (!readMore(deadlineMs)) return false;
  }
  return true;
}

std::size_t TcpClient::lineEnd(std::size_t from, long long deadlineMs) {
  while (true) {
    // Searches from the same offset after every read, so a "\r\n" split between two reads is still
    // found.
    const std::size_t at = pending_.find("\r\n", from);
    if (at != std::string::npos) return at + 2;
    if (!readMore(deadlineMs)) return std::string::npos;
  }
}

std::string TcpClient::take(std::size_t size) {
  // Clamped so that callers can ask for a full body and get whatever part arrived.
  size = std::min(size, pending_.size());
  std::string result = pending_.substr(0, size);
  pending_.erase(0, size);
  return result;
}

std::string TcpClient::readAll(int timeoutMs) {
  const long long deadline = nowMs() + timeoutMs;
  while (readMore(deadline)) {
  }
  return take(pending_.size());
}

std::string TcpClient::readResponseHead(int timeoutMs) {
  const long long deadline = nowMs() + timeoutMs;
  std::size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!readMore(deadline)) return take(pending_.size());
  }
  return take(end + 4);
}

std::string TcpClient::readResponse(int timeoutMs) {
  const long long deadline = nowMs() + timeoutMs;
  std::string head = readResponseHead(timeoutMs);
  // A head without its closing empty line means a timeout or close, so there is no body to look
  // for.
  if (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) return head;
  std::string value;
  // The code follows the nine characters of "HTTP/1.1 ", so "HTTP/1.1 204 No Content" gives 204.
  const int status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
  // These statuses have no body; without this return the code would wait for the peer to close.
  if ((status >= 100 && status < 200) || status == 204 || status == 304) return head;
  if (fieldValue(head, "content-length", value)) {
    const std::size_t length = std::stoull(value);
    fill(length, deadline);
    return head + take(length);
  }
  if (fieldValue(head, "transfer-encoding", value) && value.find("chunked") != std::string::npos) {
    // Offsets walk through pending_ and nothing is removed until the end, so the result keeps the
    // chunk framing. For "5\r\nhello\r\n0\r\n\r\n", sizeEnd is 3 and the next chunk starts at 3 +
    // 5 + 2 = 10; the zero size ends at 13 and the empty line at 15, so 15 bytes are taken.
    std::size_t at = 0;
    while (true) {
      const std::size_t sizeEnd = lineEnd(at, deadline);
      if (sizeEnd == std::string::npos) return head + take(pending_.size());
      // stoul stops at the first character that is not a hex digit, so the line break or a chunk
      // extension is ignored.
      const std::size_t size = std::stoul(pending_.substr(at, sizeEnd - at), nullptr, 16);
      if (size == 0) {
        // Trailer fields, then the empty line.
        std::size_t line = sizeEnd;
        while (true) {
          const std::size_t end = lineEnd(line, deadline);
          if (end == std::string::npos) return head + take(pending_.size());
          // Only two bytes past the line's start means that the line is empty, which ends the
          // trailers.
          if (end == line + 2) return head + take(end);
          line = end;
        }
      }
      if (!fill(sizeEnd + size + 2, deadline)) return head + take(pending_.size());
      at = sizeEnd + size + 2;
    }
  }
  while (readMore(deadline)) {
  }
  return head + take(pending_.size());
}

bool TcpClient::waitClosed(int timeoutMs) {
  const long long deadline = nowMs() + timeoutMs;
  // End of stream comes after all the data, so the data has to be read first. The loop also ends
  // on a timeout, and closedByPeer_ tells the two apart.
  while (readMore(deadline)) {
  }
  return closedByPeer_;
}

void TcpClient::closeNow() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TcpClient::resetNow() {
  if (fd_ < 0) return;
  // Lingering switched on with a time of zero makes close drop unsent data and send a reset.
  const linger hard{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  closeNow();
}

void TcpClient::shutdownSend() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

std::string maskDate(std::string text) {
  static constexpr std::string_view kField = "Date: ";
  static constexpr std::size_t kDateLength = 29;
  std::size_t at = 0;
  while ((at = text.find(kField, at)) != std::string::npos) {
    at += kField.size();
    // Continues after the field name, so the replacement is not matched again; a tail shorter than
    // 29 characters stays as it is.
    if (text.size() - at >= kDateLength) text.replace(at, kDateLength, "<date>");
  }
  return text;
}

}  // namespace vostrend::testing
