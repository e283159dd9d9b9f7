/*
 * Checks with real descriptors that UniqueFd closes what it owns on destruction and reset, and
 * passes it on open by move or release.
 */
#include "base/unique_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace vostrend::base {
namespace {

// F_GETFD just reads the descriptor flags and fails on a closed number, so probing changes
// nothing.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int openNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFdTest, ClosesWhatItOwnsExactlyOnceWhicheverWayItGoes) {
  int fd = openNull();
  { UniqueFd owner(fd); }
  EXPECT_FALSE(isOpen(fd)) << "closed when destroyed";

  fd = openNull();
  UniqueFd owner(fd);
  // Opened while fd is still open, so the two numbers differ and the checks after reset cannot mix
  // them up.
  const int other = openNull();
  owner.reset(other);
  EXPECT_FALSE(isOpen(fd)) << "reset closes the old one";
  EXPECT_TRUE(isOpen(other));

  UniqueFd moved(std::move(owner));
  EXPECT_FALSE(owner.valid());
  EXPECT_EQ(moved.get(), other);
  moved = std::move(moved);  // a self-move keeps the descriptor
  EXPECT_TRUE(isOpen(other));

  const int released = moved.release();
  EXPECT_EQ(released, other);
  EXPECT_FALSE(moved.valid());
  EXPECT_TRUE(isOpen(released)) << "release hands it over unclosed";
  ::close(released);
}

}  // namespace
}  // namespace vostrend::base
