/*
 * Feeds request heads to RequestParser and checks what lands in the Request: method, target,
 * version and header fields. Every test goes through parseHead, which makes a new parser per call
 * and reports the error, the bytes taken and whether the head was completed. The cases cover
 * normalised names, a Request used again, a head arriving byte by byte and heads that are refused.
 */
#include "http/request_parser.hpp"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.hpp"

namespace vostrend::http {
namespace {

namespace beasthttp = boost::beast::http;

struct Parsed {
  // The result of the last put, so an unfinished head leaves need_more here.
  boost::system::error_code error;
  std::size_t used = 0;  // bytes the parser took
  bool headDone = false;
};

// Hands `pieces` to one parser in turn, as the connection does with what each read brought:
// the bytes a piece leaves unused come again at the front of the next.
Parsed parseHead(Request& request, const std::vector<std::string_view>& pieces) {
  RequestParser parser(request);
  // Raised to the largest value so that the size of a head is never why a test fails.
  parser.header_limit(std::numeric_limits<std::uint32_t>::max());
  Parsed parsed;
  std::string pending;
  for (std::string_view piece : pieces) {
    pending.append(piece);
    parsed.error = {};
    const std::size_t used =
        parser.put(boost::asio::buffer(pending.data(), pending.size()), parsed.error);
    pending.erase(0, used);
    parsed.used += used;
    // need_more only asks for the next piece. Any other error is final, and later pieces are not
    // offered.
    if (parsed.error && parsed.error != beasthttp::error::need_more) break;
  }
  parsed.headDone = parser.is_header_done();
  return parsed;
}

TEST(RequestParserTest, FillsTheRequestLineAndEveryFieldInOrderWithNormalisedNames) {
  Request request;
  // The field names come in mixed case and the values with blanks around them. X-A and x-a get the
  // same name but stay two fields in their order, and the method keeps its lower case.
  const std::string head =
      "get /avatars/a%20b?x=1 HTTP/1.0\r\ncontent-LENGTH: 5\r\nX-A:  one \r\nx-a: two\r\n"
      "Empty:\r\n\r\n";
  const Parsed parsed = parseHead(request, {head + "hello"});
  ASSERT_FALSE(parsed.error) << parsed.error.message();
  EXPECT_TRUE(parsed.headDone);
  EXPECT_EQ(parsed.used, head.size());  // the body is left to the connection
  EXPECT_EQ(request.method, "get");
  EXPECT_EQ(request.target, "/avatars/a%20b?x=1");
  EXPECT_EQ(request.versionMajor, 1);
  EXPECT_EQ(request.versionMinor, 0);
  ASSERT_EQ(request.headers.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Content-Length", "5"}, {"X-A", "one"}, {"X-A", "two"}, {"Empty", ""}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(request.headers[i].name, expected[i].first) << i;
    EXPECT_EQ(request.headers[i].value, expected[i].second) << i;
  }
  // Members the head does not carry are left to the connection.
  EXPECT_EQ(request.path, "");
  EXPECT_EQ(request.host, "");
}

TEST(RequestParserTest, AReusedRequestKeepsOnlyTheNewHead) {
  Request request;
  // Leaves three fields in the request. The next head has only one, so anything left over would
  // show in the count.
  ASSERT_FALSE(
      parseHead(request, {"POST /first HTTP/1.1\r\nHost: a\r\nX-Old: 1\r\nX-Old: 2\r\n\r\n"})
          .error);
  const Parsed second = parseHead(request, {"GET /second HTTP/1.1\r\nhost: b\r\n\r\n"});
  ASSERT_FALSE(second.error) << second.error.message();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/second");
  ASSERT_EQ(request.headers.size(), 1u);
  EXPECT_EQ(request.headers[0].name, "Host");
  EXPECT_EQ(request.headers[0].value, "b");

  // A head without fields must empty the list too, although no new field arrives to replace the
  // old one.
  const Parsed none = parseHead(request, {"GET / HTTP/1.0\r\n\r\n"});
  ASSERT_FALSE(none.error) << none.error.message();
  EXPECT_TRUE(request.headers.empty());
}

TEST(RequestParserTest, AHeadInPiecesIsTheSameHead) {
  Request whole;
  Request pieces;
  const std::string head = "GET /check HTTP/1.1\r\nHost: localhost\r\nAccept: */*\r\n\r\n";
  ASSERT_FALSE(parseHead(whole, {head}).error);
  std::vector<std::string_view> bytes;
  // Each view is one byte long and points into head, which outlives the call.
  for (std::size_t i = 0; i < head.size(); ++i)
    bytes.push_back(std::string_view(head).substr(i, 1));
  const Parsed parsed = parseHead(pieces, bytes);
  ASSERT_FALSE(parsed.error) << parsed.error.message();
  EXPECT_TRUE(parsed.headDone);
  EXPECT_EQ(parsed.used, head.size());
  EXPECT_EQ(pieces.method, whole.method);
  EXPECT_EQ(pieces.target, whole.target);
  ASSERT_EQ(pieces.headers.size(), 2u);
  EXPECT_EQ(pieces.headers[1].name, "Accept");
  EXPECT_EQ(pieces.headers[1].value, "*/*");

  Request partial;
  // Without the final line feed the head is not complete. The temporary string lives until
  // parseHead returns, so the view of it stays valid.
  const Parsed unfinished = parseHead(partial, {head.substr(0, head.size() - 1)});
  EXPECT_EQ(unfinished.error, beasthttp::error::need_more);
  EXPECT_FALSE(unfinished.headDone);
}

TEST(RequestParserTest, MalformedHeadsAreErrorsAndOtherVersionsAreTold) {
  // The last two cases fail where a token ends wrongly: the slash in "HTTP/1.1" cannot be part of
  // a method, and in "GET HTTP/1.1" the version is read as the target, which then meets the line
  // end instead of a blank.
  const struct {
    const char* name;
    std::string head;
    beasthttp::error error;
  } cases[] = {
      // The connection answers a version it cannot read apart (an HTTP/2 preface).
      {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", beasthttp::error::bad_version},
      {"HTTP/1.2", "GET / HTTP/1.2\r\nHost: x\r\n\r\n", beasthttp::error::bad_version},
      {"space in a name", "GET / HTTP/1.1\r\nBad Name: y\r\n\r\n", beasthttp::error::bad_field},
      {"status line", "HTTP/1.1 200 OK\r\n\r\n", beasthttp::error::bad_method},
      {"no target", "GET HTTP/1.1\r\n\r\n", beasthttp::error::bad_target},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message, as all of them share the lines below.
    SCOPED_TRACE(c.name);
    Request request;
    const Parsed parsed = parseHead(request, {c.head});
    EXPECT_EQ(parsed.error, c.error) << parsed.error.message();
    EXPECT_FALSE(parsed.headDone);
  }
}

}  // namespace
}  // namespace vostrend::http
