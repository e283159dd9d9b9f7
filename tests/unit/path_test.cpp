/*
 * Runs cleanPath over a table of paths and compares the exact result. The cleaning works on the
 * text alone, so the paths need not exist and symbolic links play no part.
 */
#include "base/path.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/case_name.hpp"

namespace vostrend::base {
namespace {

using namespace std::string_literals;

struct PathCase {
  std::string name;
  // A std::string because one case contains a zero byte. The s suffix keeps the characters after
  // it, where a plain literal would end.
  std::string input;
  std::string expected;
};

class CleanPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(CleanPathTest, CleansLexically) {
  EXPECT_EQ(cleanPath(GetParam().input), GetParam().expected);
}

// A ".." removes the name before it; with none left it is kept in a relative path and dropped at
// the root. So "a/../../b" loses "a" to the first ".." and becomes "../b", while "/../x" becomes
// "/x". Only the exact elements "." and ".." are special, which leaves "..." and "..a" as names.
INSTANTIATE_TEST_SUITE_P(
    , CleanPathTest,
    ::testing::Values(
        PathCase{"EmptyIsDot", "", "."}, PathCase{"Dot", ".", "."}, PathCase{"DotSlash", "./", "."},
        PathCase{"Root", "/", "/"}, PathCase{"DoubleRoot", "//", "/"},
        PathCase{"RepeatedSlashes", "///a///", "/a"}, PathCase{"SingleName", "abc", "abc"},
        PathCase{"InnerAndTrailingSlashes", "a//b/", "a/b"}, PathCase{"DotElement", "a/./b", "a/b"},
        PathCase{"DotDotElement", "a/b/../c", "a/c"}, PathCase{"DotDotToNothing", "a/..", "."},
        PathCase{"DotDotAboveTheStart", "a/../..", ".."},
        PathCase{"LeadingDotDotKept", "../a", "../a"},
        PathCase{"LeadingDotDotsKept", "../../x/..", "../.."},
        PathCase{"DotDotPastTheStart", "a/../../b", "../b"},
        PathCase{"DotDotAtTheRoot", "/..", "/"}, PathCase{"DotDotAtTheRootThenName", "/../x", "/x"},
        PathCase{"DotDotsAtTheRootThenMore", "/../../x/../y", "/y"},
        PathCase{"AbsoluteTrailingSlash", "/a/b/", "/a/b"},
        PathCase{"AbsoluteDotDotsToTheRoot", "/a/b/../../..", "/"},
        PathCase{"AvatarPath", "avatars/x", "avatars/x"},
        PathCase{"AvatarDot", "avatars/.", "avatars"}, PathCase{"AvatarDotDot", "avatars/..", "."},
        PathCase{"ThreeDotsIsAName", "avatars/...", "avatars/..."},
        PathCase{"DotDotPrefixIsAName", "avatars/..a", "avatars/..a"},
        PathCase{"AbsoluteAvatarDotDot", "/avatars/..", "/"},
        PathCase{"RouteTrailingSlash", "/check/", "/check"},
        PathCase{"RouteAfterDotAndDotDot", "/a/./../check", "/check"},
        PathCase{"NulByteKept", "avatars/a\0b"s, "avatars/a\0b"s}),
    testing::CaseName());

}  // namespace
}  // namespace vostrend::base
