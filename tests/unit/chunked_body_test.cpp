/*
 * Feeds chunked bodies to ChunkedBodyReader and checks where it finds the end, what it refuses and
 * how much it keeps. Each consume call takes the next piece, sets `used` to the bytes it took from
 * it, and returns whether more is needed, the body is complete or it is malformed. One table runs
 * through two helpers, whole and byte by byte, so that a verdict cannot depend on where the input
 * is cut. The reader carries its state between calls, and reset comes before the first piece of a
 * body.
 */
#include "http/chunked_body.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vostrend::http {
namespace {

using Status = ChunkedBodyReader::Status;

struct Outcome {
  Status status;
  std::size_t used;
};

// The reader's own running total must equal `used` here, because the whole body goes in with a
// single call after reset.
Outcome readWhole(std::string_view body) {
  ChunkedBodyReader reader;
  reader.reset();
  std::size_t used = 0;
  const Status status = reader.consume(body, used);
  EXPECT_EQ(reader.bytesTaken(), used);
  return {status, used};
}

// The same bytes handed over one at a time.
Outcome readByteByByte(std::string_view body) {
  ChunkedBodyReader reader;
  reader.reset();
  std::size_t total = 0;
  // An empty body never enters the loop, so this starting value is the result that the "empty body
  // so far" case expects.
  Status status = Status::needMore;
  // Stops at the first final status, so bytes past the body's end, such as the GET of the first
  // case, are never offered.
  for (std::size_t i = 0; i < body.size() && status == Status::needMore; ++i) {
    std::size_t used = 0;
    status = reader.consume(body.substr(i, 1), used);
    total += used;
  }
  return {status, total};
}

TEST(ChunkedBodyReaderTest, EndsWhereTheBodyEndsAndRefusesWhatTheHeadParserWould) {
  const std::string longExtension = "1;" + std::string(ChunkedBodyReader::kMaxLine, 'e');
  // For a refusal, `used` shows how early it comes. A bad size line falls at its CR: "g\r\n" gives
  // 2, and "5\nhello\r\n" gives 8 since the LF does not end the line. A bad trailer line is read
  // through its LF, as in 3 + 5 + 2 = 10 for "X-One". A byte that breaks a required CRLF is not
  // counted, so "5\rx" gives 2.
  struct Case {
    const char* name;
    std::string body;  // what follows the head; may run past the body's end
    Status status;
    std::size_t used;  // bytes of the body (complete) or taken before the refusal
  } cases[] = {
      {"one chunk", "5\r\nhello\r\n0\r\n\r\nGET", Status::complete, 15},
      {"upper and lower hex digits", "a\r\n0123456789\r\nA\r\n0123456789\r\n0\r\n\r\n",
       Status::complete, 35},
      {"leading zeros", "0005\r\nhello\r\n000\r\n\r\n", Status::complete, 20},
      {"extensions", "5;a=b;c=\"q \\\" d\";e\r\nhello\r\n0;last\r\n\r\n", Status::complete, 37},
      {"blanks around an extension", "5 ; a = b\r\nhello\r\n0\r\n\r\n", Status::complete, 23},
      {"trailers", "0\r\nX-One: 1\r\nX-Two:  two \r\n\r\n", Status::complete, 29},
      {"folded trailer", "0\r\nX-One: 1\r\n  more\r\n\r\n", Status::complete, 23},
      {"empty body so far", "", Status::needMore, 0},
      {"size line cut short", "5\r", Status::needMore, 2},
      {"data cut short", "5\r\nhel", Status::needMore, 6},
      {"trailers cut short", "0\r\nX: 1\r\n", Status::needMore, 9},
      {"no size", "\r\n", Status::malformed, 1},
      {"not hex", "g\r\n", Status::malformed, 2},
      {"size overflows 64 bits", "10000000000000000\r\n", Status::malformed, 18},
      {"blank after the size", "5 \r\nhello\r\n0\r\n\r\n", Status::malformed, 3},
      {"extension without a name", "5;\r\nhello\r\n", Status::malformed, 3},
      {"bare LF ends nothing", "5\nhello\r\n", Status::malformed, 8},
      {"CR without LF", "5\rx", Status::malformed, 2},
      {"data not followed by CRLF", "5\r\nhelloX", Status::malformed, 8},
      {"trailer without colon", "0\r\nX-One\r\n\r\n", Status::malformed, 10},
      {"trailer with empty name", "0\r\n: v\r\n\r\n", Status::malformed, 8},
      {"Content-Length trailer", "0\r\nContent-Length: 5\r\n\r\n", Status::malformed, 22},
      {"first trailer line folded", "0\r\n x: 1\r\n\r\n", Status::malformed, 10},
      {"end line CR without LF", "0\r\n\rX", Status::malformed, 4},
      {"size line too long", longExtension + "\r\n", Status::malformed,
       ChunkedBodyReader::kMaxLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome whole = readWhole(c.body);
    EXPECT_EQ(whole.status, c.status);
    EXPECT_EQ(whole.used, c.used);
    if (c.status != Status::malformed) {
      const Outcome pieces = readByteByByte(c.body);
      EXPECT_EQ(pieces.status, c.status);
      EXPECT_EQ(pieces.used, c.used);
    } else {
      EXPECT_EQ(readByteByByte(c.body).status, Status::malformed);
    }
  }
}

TEST(ChunkedBodyReaderTest, HoldsOneLineAtMostHoweverLongTheBody) {
  ChunkedBodyReader reader;
  reader.reset();
  // The size is hexadecimal, so 1000 announces the 4096 data bytes that follow. With its long
  // extension and line ends a chunk is 5107 bytes, about 10 MB over the 2000 rounds, far above the
  // bound checked on retained bytes.
  const std::string chunk =
      "1000;x=" + std::string(1000, 'e') + "\r\n" + std::string(4096, 'd') + "\r\n";
  std::uint64_t taken = 0;
  for (int i = 0; i < 2000; ++i) {
    std::size_t used = 0;
    ASSERT_EQ(reader.consume(chunk, used), Status::needMore);
    ASSERT_EQ(used, chunk.size());
    taken += used;
  }
  EXPECT_EQ(reader.bytesTaken(), taken);
  EXPECT_LE(reader.retainedBytes(), ChunkedBodyReader::kMaxLine + 64);
  std::size_t used = 0;
  EXPECT_EQ(reader.consume("0\r\n\r\n", used), Status::complete);
  // A new body starts from nothing.
  reader.reset();
  EXPECT_EQ(reader.bytesTaken(), 0u);
  EXPECT_EQ(reader.consume("0\r\n\r\n", used), Status::complete);
  EXPECT_EQ(used, 5u);
}

}  // namespace
}  // namespace vostrend::http
