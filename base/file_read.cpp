/*
 * Fills a caller's buffer by appending successive reads, so a short read costs just another pass.
 */
#include "base/file_read.hpp"

#include <unistd.h>

#include <cerrno>

namespace vostrend::base {

ReadResult readUntilFull(int fd, std::span<char> buffer) {
  ReadResult result;
  while (result.filled < buffer.size()) {
    ssize_t n = ::read(fd, buffer.data() + result.filled, buffer.size() - result.filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes from earlier reads stay counted in filled.
      result.error = errno;
      return result;
    }
    if (n == 0) break;
    result.filled += static_cast<std::size_t>(n);
  }
  return result;
}

}  // namespace vostrend::base
