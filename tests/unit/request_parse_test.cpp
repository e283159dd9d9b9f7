// Pure pieces of request reading: target forms, percent-decoding, framing and Host rules,
// header-name capitalisation, the date form.
#include <gtest/gtest.h>

#include "http/framing_rules.hpp"
#include "http/header_tokens.hpp"
#include "http/http_date.hpp"
#include "http/request_target.hpp"

namespace vostrend::http {
namespace {

// The path is percent-decoded while the query stays raw: "/a%2Fb+c%20d" gives "/a/b+c d", yet
// "a=%2F&b=c?d" keeps its escape and its second question mark. hasQuery is what tells "/p?" from
// "/p", since rawQuery is empty for both. A leading double slash is still a path, not a host. The
// absolute form puts scheme and authority in schemeHost, port included, and may leave the path
// empty.
TEST(RequestTarget, FormsSplitIntoPathQueryAndHost) {
  const struct {
    std::string target, path, rawQuery;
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
    // A new Request for each case, so a field left over from an earlier target cannot make a later
    // one pass.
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
  // Refused here are the empty target, a path without its leading slash, a bare host and port,
  // more than a lone asterisk, a scheme that starts with a digit, a scheme with one slash after
  // it, and escapes that are cut short or not hexadecimal.
  for (std::string_view target :
       {"", "foo", "h.test:80", "**", "1http://h/", "http:/h/", "/a%", "/a%4", "/a%zz", "/%g0"}) {
    Request request;
    EXPECT_FALSE(parseTarget(target, request)) << target;
  }
}

TEST(RequestTarget, PercentDecodingKeepsPlusAndDecodesAnyByte) {
  std::string out;
  ASSERT_TRUE(percentDecode("a+b%2b%2F%00%ff", out));
  // The length of 7 has to be given because the literal holds a zero byte, where a plain
  // conversion from a C string would stop. The bytes are a, +, b, +, /, 0x00 and 0xff.
  EXPECT_EQ(out, std::string("a+b+/\0\xff", 7));
}

// Builds a request without going through the parser, so the framing and Host rules can be tried
// alone. The minor version defaults to 1; pass 0 to get the HTTP/1.0 rules.
Request withHeaders(std::vector<Header> headers, int minor = 1) {
  Request request;
  request.versionMinor = minor;
  request.headers = std::move(headers);
  return request;
}

TEST(FramingRules, AcceptedShapes) {
  // A length may be repeated as long as all the copies agree, whether in separate fields or in one
  // list: the three 5s here collapse into one.
  Request lengths = withHeaders({{"Content-Length", "5"}, {"Content-Length", "5, 5"}});
  auto framing = checkFraming(lengths);
  ASSERT_TRUE(framing);
  EXPECT_EQ(framing->contentLength, 5u);
  EXPECT_FALSE(framing->chunked);

  // Codings from several fields are joined in the order they came and trimmed. "Chunked" is
  // recognised whatever its case, but its spelling is kept in transferEncodings, which
  // checkFraming fills in on the request passed to it.
  Request chunked =
      withHeaders({{"Transfer-Encoding", "gzip"}, {"Transfer-Encoding", " Chunked "}});
  framing = checkFraming(chunked);
  ASSERT_TRUE(framing);
  EXPECT_TRUE(framing->chunked);
  EXPECT_FALSE(framing->contentLength);
  EXPECT_EQ(chunked.transferEncodings, (std::vector<std::string>{"gzip", "Chunked"}));

  // Without either header the request is accepted as having no body framing at all, which differs
  // from a length of 0.
  Request none = withHeaders({{"Host", "x"}}, 0);
  framing = checkFraming(none);
  ASSERT_TRUE(framing);
  EXPECT_FALSE(framing->contentLength);
  EXPECT_FALSE(framing->chunked);
}

TEST(FramingRules, AmbiguousShapesAreRefused) {
  // Each entry leaves the end of the body open to two readings or breaks the syntax. For example,
  // "chunked, gzip" is refused because chunked must come last, and " , " because it names no
  // coding. The name only labels a failure.
  const struct {
    const char* name;
    std::vector<Header> headers;
    int minor;
  } cases[] = {
      {"differing lengths", {{"Content-Length", "5"}, {"Content-Length", "6"}}, 1},
      {"differing list", {{"Content-Length", "5,6"}}, 1},
      {"empty length", {{"Content-Length", ""}}, 1},
      {"signed length", {{"Content-Length", "+5"}}, 1},
      {"length beside coding", {{"Transfer-Encoding", "chunked"}, {"Content-Length", "5"}}, 1},
      {"not chunked last", {{"Transfer-Encoding", "chunked, gzip"}}, 1},
      {"identity", {{"Transfer-Encoding", "identity"}}, 1},
      {"chunked twice", {{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}}, 1},
      {"empty coding", {{"Transfer-Encoding", " , "}}, 1},
      {"chunked on 1.0", {{"Transfer-Encoding", "chunked"}}, 0},
  };
  for (const auto& c : cases) {
    Request request = withHeaders(c.headers, c.minor);
    EXPECT_FALSE(checkFraming(request)) << c.name;
  }
}

TEST(FramingRules, HostIsRequiredOnceOn11AndNeverTwice) {
  EXPECT_TRUE(checkHost(withHeaders({{"Host", "x"}})));
  EXPECT_FALSE(checkHost(withHeaders({})));
  // Two equal Host fields are refused as well, unlike equal Content-Length fields. Version 1.0
  // lifts only the need to have one, not the ban on a second.
  EXPECT_FALSE(checkHost(withHeaders({{"Host", "a"}, {"Host", "a"}})));
  EXPECT_TRUE(checkHost(withHeaders({}, 0)));
  EXPECT_FALSE(checkHost(withHeaders({{"Host", "a"}, {"Host", "b"}}, 0)));
}

TEST(HeaderNames, NormalisedCapitalisation) {
  // The first character and each one after a hyphen go to upper case, the others to lower case. In
  // "1a-b2" the digit takes up the first position, so the a stays small and only the b changes.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"content-type", "Content-Type"},
      {"X-FORWARDED-PREFIX", "X-Forwarded-Prefix"},
      {"eTag", "Etag"},
      {"x--y", "X--Y"},
      {"1a-b2", "1a-B2"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normaliseHeaderName(in), out) << in;
  // Lookup finds "X-A" under "x-a", gives the first of two values and returns null for a name that
  // is absent.
  Request request = withHeaders({{"Host", "a"}, {"X-A", "1"}, {"X-A", "2"}});
  ASSERT_NE(request.findHeader("x-a"), nullptr);
  EXPECT_EQ(*request.findHeader("x-a"), "1");
  EXPECT_EQ(request.findHeader("x-b"), nullptr);
}

TEST(HeaderTokens, ListMembership) {
  // Items are split at commas, trimmed and compared whole without regard to case, so "closed" does
  // not count as "close".
  EXPECT_TRUE(hasToken("keep-alive, Close", "close"));
  EXPECT_TRUE(hasToken(" close ", "close"));
  EXPECT_FALSE(hasToken("closed", "close"));
  EXPECT_FALSE(hasToken("", "close"));
}

TEST(HttpDate, FixedWidthUtcForm) {
  EXPECT_EQ(formatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(formatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  // The form has a fixed width because days and hours are padded with zeros, as in "06 Nov" and
  // "08:49:37".
  EXPECT_EQ(httpDateNow().size(), kHttpDateLength);
}

}  // namespace
}  // namespace vostrend::http
