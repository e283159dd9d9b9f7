/*
 * Checks the capitalisation that normaliseHeaderName gives to header names and how findHeader
 * looks a name up in a Request.
 */
#include "http/request.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

namespace vostrend::http {
namespace {

Request withHeaders(std::vector<Header> headers) {
  Request request;
  request.headers = std::move(headers);
  return request;
}

TEST(HeaderNames, NormalisedCapitalisation) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"content-type", "Content-Type"},
      {"X-FORWARDED-PREFIX", "X-Forwarded-Prefix"},
      {"eTag", "Etag"},
      {"x--y", "X--Y"},
      {"1a-b2", "1a-B2"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normaliseHeaderName(in), out) << in;
  // The stored names are already in normalised form. Looking up "x-a" must still find X-A, and of
  // its two fields the first value, "1", is returned.
  Request request = withHeaders({{"Host", "a"}, {"X-A", "1"}, {"X-A", "2"}});
  ASSERT_NE(request.findHeader("x-a"), nullptr);
  EXPECT_EQ(*request.findHeader("x-a"), "1");
  EXPECT_EQ(request.findHeader("x-b"), nullptr);
}

}  // namespace
}  // namespace vostrend::http
