/*
 * Builds requests from bare header lists and checks which body framings and Host headers are
 * accepted and which are refused. The tests go through withHeaders and hand the request to
 * checkFraming or checkHost, where a refusal is a result that tests false. checkFraming also
 * stores the codings it has read in the request, so its callers keep the request in a variable.
 */
#include "http/framing_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/request.hpp"

namespace vostrend::http {
namespace {

Request withHeaders(std::vector<Header> headers, int minor = 1) {
  Request request;
  request.versionMinor = minor;
  request.headers = std::move(headers);
  return request;
}

TEST(FramingRules, AcceptedShapes) {
  // Repeated lengths pass when they all agree: the line "5" and the list "5, 5" give three equal
  // values, which count as one length of 5.
  Request lengths = withHeaders({{"Content-Length", "5"}, {"Content-Length", "5, 5"}});
  auto framing = checkFraming(lengths);
  ASSERT_TRUE(framing);
  EXPECT_EQ(framing->contentLength, 5u);
  EXPECT_FALSE(framing->chunked);

  // Codings from two lines join into one list in header order. Blanks around a name are dropped
  // and its case is kept, yet " Chunked " still counts as chunked.
  Request chunked =
      withHeaders({{"Transfer-Encoding", "gzip"}, {"Transfer-Encoding", " Chunked "}});
  framing = checkFraming(chunked);
  ASSERT_TRUE(framing);
  EXPECT_TRUE(framing->chunked);
  EXPECT_FALSE(framing->contentLength);
  EXPECT_EQ(chunked.transferEncodings, (std::vector<std::string>{"gzip", "Chunked"}));

  Request none = withHeaders({{"Host", "x"}}, 0);
  framing = checkFraming(none);
  ASSERT_TRUE(framing);
  EXPECT_FALSE(framing->contentLength);
  EXPECT_FALSE(framing->chunked);
}

TEST(FramingRules, AmbiguousShapesAreRefused) {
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
  // The minor version only decides whether a missing Host passes. Two Host lines are refused on
  // both versions, even with equal values.
  EXPECT_TRUE(checkHost(withHeaders({{"Host", "x"}})));
  EXPECT_FALSE(checkHost(withHeaders({})));
  EXPECT_FALSE(checkHost(withHeaders({{"Host", "a"}, {"Host", "a"}})));
  EXPECT_TRUE(checkHost(withHeaders({}, 0)));
  EXPECT_FALSE(checkHost(withHeaders({{"Host", "a"}, {"Host", "b"}}, 0)));
}

}  // namespace
}  // namespace vostrend::http
