/*
 * Stores the new descriptor first, then closes whichever one was held.
 */
#include "base/unique_fd.hpp"

#include <unistd.h>

namespace vostrend::base {

void UniqueFd::reset(int fd) noexcept {
  const int previous = std::exchange(fd_, fd);
  if (previous >= 0) ::close(previous);
}

}  // namespace vostrend::base
