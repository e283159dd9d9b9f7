/*
 * Checks how the head of a request and the framing of its body settle the terms of the exchange:
 * whether the expectation is refused, whether the connection stays open, and whether the body is
 * read before the answer. A table covers the combinations, each on a fresh request, and two
 * requests after it check the HEAD flag.
 */
#include "http/exchange_terms.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vostrend::http {
namespace {

struct Case {
  const char* name;
  std::string method;
  int minor;  // HTTP/1.minor
  std::vector<Header> headers;
  BodyFraming framing;
  // expected
  bool refused;
  bool keepAlive;
  // Expected only for HTTP/1.0 with keep-alive, since there staying open is not the default and
  // the client must be told.
  bool announce;
  // Expected for chunked bodies without an expectation: their head gives no length, so only
  // reading shows whether they fit the drain limit.
  bool bodyFirst;
};

TEST(ExchangeTermsTest, TheHeadDecidesKeepAliveExpectationsAndWhenTheBodyIsRead) {
  const BodyFraming none;
  const BodyFraming chunked{true, std::nullopt};
  const BodyFraming small{false, 10};
  const BodyFraming atLimit{false, kDrainLimit};
  // One byte more than the limit turns keep-alive off; exactly kDrainLimit leaves it on.
  const BodyFraming overLimit{false, kDrainLimit + 1};
  // Connection options are found in a comma list or across repeated fields, whatever their case,
  // and close beats keep-alive. A 100-continue closes only when a body is announced, and it also
  // stops a chunked body from being read first.
  const Case cases[] = {
      {"1.1 stays open", "GET", 1, {}, none, false, true, false, false},
      {"1.1 asked to close",
       "GET",
       1,
       {{"Connection", "keep-alive, Close"}},
       none,
       false,
       false,
       false,
       false},
      {"1.0 closes by default", "GET", 0, {}, none, false, false, false, false},
      {"1.0 keep-alive is announced",
       "GET",
       0,
       {{"Connection", "Keep-Alive"}},
       none,
       false,
       true,
       true,
       false},
      {"1.0 close wins over keep-alive",
       "GET",
       0,
       {{"Connection", "keep-alive"}, {"Connection", "close"}},
       none,
       false,
       false,
       false,
       false},
      {"chunked body read first", "POST", 1, {}, chunked, false, true, false, true},
      {"body within the drain limit", "POST", 1, {}, atLimit, false, true, false, false},
      {"body over the drain limit", "POST", 1, {}, overLimit, false, false, false, false},
      {"100-continue without a body",
       "GET",
       1,
       {{"Expect", "100-Continue"}},
       none,
       false,
       true,
       false,
       false},
      {"100-continue with a body closes",
       "POST",
       1,
       {{"Expect", "100-continue"}},
       small,
       false,
       false,
       false,
       false},
      {"100-continue with chunks: not read first",
       "POST",
       1,
       {{"Expect", "100-continue"}},
       chunked,
       false,
       false,
       false,
       false},
      {"other expectation refused",
       "GET",
       1,
       {{"Expect", "something"}},
       none,
       true,
       true,
       false,
       false},
      {"empty expectation ignored", "GET", 1, {{"Expect", ""}}, none, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request request;
    // Headers are assigned after startHead, which sets the method, target and version of the case.
    request.startHead(c.method, "/", 1, c.minor);
    request.headers = c.headers;
    const ExchangeTerms terms = exchangeTerms(request, c.framing);
    EXPECT_EQ(terms.expectationRefused, c.refused);
    EXPECT_EQ(terms.answer.keepAlive, c.keepAlive);
    EXPECT_EQ(terms.answer.announceKeepAlive, c.announce);
    EXPECT_EQ(terms.answer.http11, c.minor >= 1);
    EXPECT_EQ(terms.bodyFirst, c.bodyFirst);
  }
  Request head;
  head.startHead("HEAD", "/", 1, 1);
  EXPECT_TRUE(exchangeTerms(head, none).answer.headRequest);
  Request get;
  get.startHead("GET", "/", 1, 1);
  EXPECT_FALSE(exchangeTerms(get, none).answer.headRequest);
}

}  // namespace
}  // namespace vostrend::http
