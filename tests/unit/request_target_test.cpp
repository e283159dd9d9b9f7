/*
 * Runs parseTarget and percentDecode on literal targets and checks what they hand back. An
 * accepted target fills the Request with a decoded path and a query left raw, and an absolute URL
 * also yields its host parts. A target in another form, or with an incomplete or non-hex escape,
 * makes parseTarget return false.
 */
#include "http/request_target.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "http/request.hpp"

namespace vostrend::http {
namespace {

TEST(RequestTarget, FormsSplitIntoPathQueryAndHost) {
  const struct {
    std::string target, path, rawQuery;
    // Tells an empty query from none: "/p?" and "/" both give an empty rawQuery, but hasQuery is
    // true just for the first.
    bool hasQuery;
    std::string schemeHost, host;
  } cases[] = {
      {"/", "/", "", false, "", ""},
      {"/a%2Fb+c%20d", "/a/b+c d", "", false, "", ""},
      {"/p?", "/p", "", true, "", ""},
      {"/p?a=%2F&b=c?d", "/p", "a=%2F&b=c?d", true, "", ""},
      {"//double", "//double", "", false, "", ""},
      {"*", "*", "", false, "", ""},
      {"http://h.test:8080/x%41?q", "/xA", "q", true, "http://h.test:8080", "h.test:8080"},
      {"https://h.test", "", "", false, "https://h.test", "h.test"},
      {"http://h.test?q=1", "", "q=1", true, "http://h.test", "h.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Request request;
    ASSERT_TRUE(parseTarget(c.target, request));
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.rawQuery, c.rawQuery);
    EXPECT_EQ(request.hasQuery, c.hasQuery);
    EXPECT_EQ(request.schemeHost, c.schemeHost);
    EXPECT_EQ(request.host, c.host);
  }
}

TEST(RequestTarget, OtherFormsAndBadEscapesAreRefused) {
  for (std::string_view target :
       {"", "foo", "h.test:80", "**", "1http://h/", "http:/h/", "/a%", "/a%4", "/a%zz", "/%g0"}) {
    Request request;
    EXPECT_FALSE(parseTarget(target, request)) << target;
  }
}

TEST(RequestTarget, PercentDecodingKeepsPlusAndDecodesAnyByte) {
  std::string out;
  ASSERT_TRUE(percentDecode("a+b%2b%2F%00%ff", out));
  // The length 7 is given because a plain literal would be cut at the NUL.
  EXPECT_EQ(out, std::string("a+b+/\0\xff", 7));
}

}  // namespace
}  // namespace vostrend::http
