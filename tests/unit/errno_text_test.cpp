/*
 * Checks the reason text errnoText gives for an error number. The table drives one test per entry,
 * and each compares the complete text, so a change of wording or case shows up under the name of
 * its error.
 */
#include "base/errno_text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tests/support/case_name.hpp"

namespace vostrend::base {
namespace {

struct ErrnoCase {
  std::string name;
  // Any number is allowed, also one that is no known error.
  int error;
  std::string expected;
};

class ErrnoTextTest : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(ErrnoTextTest, GivesTheLowerCaseReason) {
  EXPECT_EQ(errnoText(GetParam().error), GetParam().expected);
}

// Only the first letter is lowered, not the whole text: "NFS" keeps its capitals in the ESTALE
// entry. Unknown and negative numbers must still give a usable text that names the number, such as
// "errno 9999" or "errno -1", so a log line does not lose it.
INSTANTIATE_TEST_SUITE_P(
    , ErrnoTextTest,
    ::testing::Values(
        // Texts of its own, where the C library's differ.
        ErrnoCase{"EPERM", EPERM, "operation not permitted"},
        ErrnoCase{"ENOENT", ENOENT, "no such file or directory"},
        ErrnoCase{"EIO", EIO, "input/output error"},
        ErrnoCase{"ENOMEM", ENOMEM, "cannot allocate memory"},
        ErrnoCase{"EACCES", EACCES, "permission denied"},
        ErrnoCase{"EEXIST", EEXIST, "file exists"}, ErrnoCase{"EISDIR", EISDIR, "is a directory"},
        ErrnoCase{"EINVAL", EINVAL, "invalid argument"},
        ErrnoCase{"ENOSPC", ENOSPC, "no space left on device"},
        ErrnoCase{"EROFS", EROFS, "read-only file system"},
        ErrnoCase{"EMLINK", EMLINK, "too many links"},
        ErrnoCase{"EOVERFLOW", EOVERFLOW, "value too large for defined data type"},
        ErrnoCase{"ESTALE", ESTALE, "stale NFS file handle"},
        ErrnoCase{"EDQUOT", EDQUOT, "disk quota exceeded"},
        // The C library's texts, first letter lowered; numbers it does not know.
        ErrnoCase{"ENOTDIR", ENOTDIR, "not a directory"},
        ErrnoCase{"EBADF", EBADF, "bad file descriptor"}, ErrnoCase{"EPIPE", EPIPE, "broken pipe"},
        ErrnoCase{"EMFILE", EMFILE, "too many open files"},
        ErrnoCase{"ENFILE", ENFILE, "too many open files in system"},
        ErrnoCase{"ECONNRESET", ECONNRESET, "connection reset by peer"},
        ErrnoCase{"EADDRINUSE", EADDRINUSE, "address already in use"},
        ErrnoCase{"EADDRNOTAVAIL", EADDRNOTAVAIL, "cannot assign requested address"},
        ErrnoCase{"ENAMETOOLONG", ENAMETOOLONG, "file name too long"},
        ErrnoCase{"UnknownNumber", 9999, "errno 9999"},
        ErrnoCase{"NegativeNumber", -1, "errno -1"}),
    testing::CaseName());

}  // namespace
}  // namespace vostrend::base
