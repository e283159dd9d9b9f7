/*
 * Pins the reason texts that errnoText() gives for error numbers. Two tables feed the same
 * parameterized test, each pairing a number with its full text, so any change of wording shows up
 * as a failure.
 */
#include "base/errno_text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace vostrend::base {
namespace {

struct ErrnoCase {
  int error;
  std::string expected;
};

class ErrnoTextTest : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(ErrnoTextTest, GivesTheLowerCaseReason) {
  EXPECT_EQ(errnoText(GetParam().error), GetParam().expected);
}

// These wordings are fixed in full. Lower case does not reach abbreviations, so ESTALE keeps
// "NFS", a word that the C library's own message may lack.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrnoTextTest,
    ::testing::Values(
        ErrnoCase{EPERM, "operation not permitted"}, ErrnoCase{ENOENT, "no such file or directory"},
        ErrnoCase{EIO, "input/output error"}, ErrnoCase{ENOMEM, "cannot allocate memory"},
        ErrnoCase{EACCES, "permission denied"}, ErrnoCase{EEXIST, "file exists"},
        ErrnoCase{EISDIR, "is a directory"}, ErrnoCase{EINVAL, "invalid argument"},
        ErrnoCase{ENOSPC, "no space left on device"}, ErrnoCase{EROFS, "read-only file system"},
        ErrnoCase{EMLINK, "too many links"},
        ErrnoCase{EOVERFLOW, "value too large for defined data type"},
        ErrnoCase{ESTALE, "stale NFS file handle"}, ErrnoCase{EDQUOT, "disk quota exceeded"}));

// The last two entries cover numbers without a message, one too large and one negative: both fall
// back to "errno " and the number, sign included.
INSTANTIATE_TEST_SUITE_P(
    System, ErrnoTextTest,
    ::testing::Values(ErrnoCase{ENOTDIR, "not a directory"},
                      ErrnoCase{EBADF, "bad file descriptor"}, ErrnoCase{EPIPE, "broken pipe"},
                      ErrnoCase{EMFILE, "too many open files"},
                      ErrnoCase{ENFILE, "too many open files in system"},
                      ErrnoCase{ECONNRESET, "connection reset by peer"},
                      ErrnoCase{EADDRINUSE, "address already in use"},
                      ErrnoCase{EADDRNOTAVAIL, "cannot assign requested address"},
                      ErrnoCase{ENAMETOOLONG, "file name too long"}, ErrnoCase{9999, "errno 9999"},
                      ErrnoCase{-1, "errno -1"}));

}  // namespace
}  // namespace vostrend::base
