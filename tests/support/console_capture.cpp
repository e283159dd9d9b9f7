/*
 * Swaps a descriptor for a pipe and collects what is written to it. The constructor saves the
 * descriptor and starts a thread that appends to text_. finish() puts the descriptor back, which
 * gives the thread its end of stream, and joins it before text_ is read.
 */
#include "tests/support/console_capture.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vostrend::testing {

ConsoleCapture::ConsoleCapture(int fd) : fd_(fd) {
  std::fflush(stdout);
  std::fflush(stderr);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  saved_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (saved_ < 0 || ::dup2(ends[1], fd_) != fd_) {
    ADD_FAILURE() << "redirecting descriptor " << fd_ << ": " << std::strerror(errno);
    if (saved_ >= 0) ::close(saved_);
    saved_ = -1;
    ::close(ends[0]);
    ::close(ends[1]);
    return;
  }
  // Only the redirected descriptor keeps the write end, so restoring it ends the reader.
  ::close(ends[1]);
  reader_ = std::thread([this, readEnd = ends[0]] {
    char buffer[65536];
    for (ssize_t n; (n = ::read(readEnd, buffer, sizeof buffer)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      text_.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(readEnd);
  });
}

ConsoleCapture::~ConsoleCapture() { finish(); }

std::string ConsoleCapture::finish() {
  if (finished_ || saved_ < 0) return text_;
  // Text still buffered by stdio has to enter the pipe before the descriptor is switched back, or
  // it would land on the real console.
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(saved_, fd_);
  ::close(saved_);
  saved_ = -1;
  reader_.join();
  finished_ = true;
  return text_;
}

}  // namespace vostrend::testing
