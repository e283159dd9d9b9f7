/*
 * Checks date formatting against two fixed instants, and the current time by its length alone,
 * since its value changes.
 */
#include "http/http_date.hpp"

#include <gtest/gtest.h>

namespace vostrend::http {
namespace {

TEST(HttpDate, FixedWidthUtcForm) {
  EXPECT_EQ(formatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(formatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(httpDateNow().size(), kHttpDateLength);
}

}  // namespace
}  // namespace vostrend::http
