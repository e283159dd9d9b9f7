/*
 * Checks that a comma-separated header value is searched by whole elements, ignoring case and
 * blanks around them.
 */
#include "http/header_tokens.hpp"

#include <gtest/gtest.h>

namespace vostrend::http {
namespace {

TEST(HeaderTokens, ListMembership) {
  EXPECT_TRUE(hasToken("keep-alive, Close", "close"));
  EXPECT_TRUE(hasToken(" close ", "close"));
  EXPECT_FALSE(hasToken("closed", "close"));
  EXPECT_FALSE(hasToken("", "close"));
}

}  // namespace
}  // namespace vostrend::http
