#include "base/file_read.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/task_waiter.hpp"

namespace vostrend::base {

namespace {
constexpr std::size_t kPiece = 4 * 1024 * 1024;
}  // namespace

ReadResult readUntilFull(int fd, std::span<char> buffer) {
  ReadResult result;
  while (result.filled < buffer.size()) {
    // A very large file is read in pieces, and the thread's other tasks run between them.
    if (result.filled > 0 && result.filled % kPiece == 0) yieldToOtherTasks();
    const std::size_t want =
        std::min(buffer.size() - result.filled, kPiece - result.filled % kPiece);
    ssize_t n = ::read(fd, buffer.data() + result.filled, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.error = errno;
      return result;
    }
    if (n == 0) break;
    result.filled += static_cast<std::size_t>(n);
  }
  return result;
}

}  // namespace vostrend::base
