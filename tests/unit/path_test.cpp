/*
 * Runs cleanPath over a table of inputs and expected results, none of which has to exist as a
 * file.
 */
#include "base/path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vostrend::base {
namespace {

using namespace std::string_literals;

struct PathCase {
  std::string input;
  std::string expected;
};

class CleanPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(CleanPathTest, CleansLexically) {
  EXPECT_EQ(cleanPath(GetParam().input), GetParam().expected);
}

// A relative path keeps each leading ".." it cannot cancel, so "a/../../b" gives "../b"; at the
// root it vanishes, so "/../x" gives "/x". If nothing is left, the result is ".". Names such as
// "..." and "..a" are ordinary. The s suffix keeps the null byte in the last row, where a plain
// literal would end.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanPathTest,
    ::testing::Values(PathCase{"", "."}, PathCase{".", "."}, PathCase{"./", "."},
                      PathCase{"/", "/"}, PathCase{"//", "/"}, PathCase{"///a///", "/a"},
                      PathCase{"abc", "abc"}, PathCase{"a//b/", "a/b"}, PathCase{"a/./b", "a/b"},
                      PathCase{"a/b/../c", "a/c"}, PathCase{"a/..", "."}, PathCase{"a/../..", ".."},
                      PathCase{"../a", "../a"}, PathCase{"../../x/..", "../.."},
                      PathCase{"a/../../b", "../b"}, PathCase{"/..", "/"}, PathCase{"/../x", "/x"},
                      PathCase{"/../../x/../y", "/y"}, PathCase{"/a/b/", "/a/b"},
                      PathCase{"/a/b/../../..", "/"}, PathCase{"avatars/x", "avatars/x"},
                      PathCase{"avatars/.", "avatars"}, PathCase{"avatars/..", "."},
                      PathCase{"avatars/...", "avatars/..."},
                      PathCase{"avatars/..a", "avatars/..a"}, PathCase{"/avatars/..", "/"},
                      PathCase{"/check/", "/check"}, PathCase{"/a/./../check", "/check"},
                      PathCase{"avatars/a\0b"s, "avatars/a\0b"s}));

}  // namespace
}  // namespace vostrend::base
