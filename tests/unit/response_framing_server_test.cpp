// How answers look on the wire: lengths within the buffer, chunks beyond it, HTTP/1.0 framing,
// header order, HEAD, and when bytes leave the process.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <regex>

#include "tests/unit/http_test_server.hpp"

namespace vostrend::testing {
namespace {

constexpr std::string_view kGet11 = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";

// Builds a handler that writes its whole body in one call, so the size alone decides the framing:
// 2048 bytes still fit the buffer, 2049 do not.
http::Handler writeBytes(std::size_t size) {
  return [size](http::Request&, http::Response& response) {
    EXPECT_FALSE(response.write(std::string(size, 'a')).failed());
  };
}

TEST(ResponseFramingServer, BodyWithinTheBufferGetsContentLength) {
  TestServer server(writeBytes(2048));
  TcpClient client = server.connect();
  client.send(kGet11);
  EXPECT_EQ(
      maskDate(client.readResponse()),
      "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 2048\r\n\r\n" + std::string(2048, 'a'));
}

TEST(ResponseFramingServer, BodyOverTheBufferIsOneChunkThenTheLastChunk) {
  TestServer server(writeBytes(2049));
  TcpClient client = server.connect();
  client.send(kGet11);
  // Chunk sizes are hexadecimal: 0x801 is 2049, so the buffered part was not sent as a chunk of
  // its own. The zero-size chunk ends the body and lets the connection stay usable.
  EXPECT_EQ(maskDate(client.readResponse()),
            "HTTP/1.1 200 OK\r\nDate: <date>\r\nTransfer-Encoding: chunked\r\n\r\n801\r\n" +
                std::string(2049, 'a') + "\r\n0\r\n\r\n");
  // Still open for the next request.
  client.send(kGet11);
  EXPECT_NE(client.readResponse().find("801\r\n"), std::string::npos);
}

// Without a body the length is still stated, since a client on a persistent connection could not
// otherwise tell that the answer is complete.
TEST(ResponseFramingServer, AnswerWithoutWritesHasLengthZero) {
  TestServer server([](http::Request&, http::Response& response) { response.setStatus(500); });
  TcpClient client = server.connect();
  client.send(kGet11);
  EXPECT_EQ(maskDate(client.readResponse()),
            "HTTP/1.1 500 Internal Server Error\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n");
}

// HTTP/1.0 has no chunked coding, so a body of unknown length can be ended just by closing. A wish
// for keep-alive is therefore not granted here, and the answer carries no Connection header.
TEST(ResponseFramingServer, Http10OverflowHasNoFramingAndEndsWithTheConnection) {
  TestServer server(writeBytes(2049));
  for (std::string_view connection : {"", "Connection: keep-alive\r\n"}) {
    SCOPED_TRACE(connection);
    TcpClient client = server.connect();
    client.send("GET / HTTP/1.0\r\n" + std::string(connection) + "\r\n");
    EXPECT_EQ(maskDate(client.readAll()),
              "HTTP/1.1 200 OK\r\nDate: <date>\r\n\r\n" + std::string(2049, 'a'));
    EXPECT_TRUE(client.waitClosed(2000));
  }
}

TEST(ResponseFramingServer, Http10KeepsTheConnectionOnlyWhenAskedAndTheLengthIsKnown) {
  TestServer server(writeBytes(5));
  {
    TcpClient client = server.connect();
    client.send("GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(maskDate(client.readAll()),
              "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 5\r\n\r\naaaaa");
    EXPECT_TRUE(client.waitClosed(2000));
  }
  TcpClient client = server.connect();
  // The second round on the same client shows that the connection is really reused, not merely
  // announced as kept.
  for (int i = 0; i < 2; ++i) {
    client.send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(maskDate(client.readResponse()),
              "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 5\r\n"
              "Connection: keep-alive\r\n\r\naaaaa");
  }
  EXPECT_FALSE(client.waitClosed(200));
}

TEST(ResponseFramingServer, HandlerHeadersComeSortedBeforeTheServersOwn) {
  TestServer server([](http::Request&, http::Response& response) {
    response.setHeader("x-zeta", "1");
    response.setHeader("Content-Type", "text/plain");
    // CR and LF each become a space, so the value cannot start a header line of its own: the
    // answer holds "a", two spaces, then "Set-Cookie: b".
    response.setHeader("X-Injected", "a\r\nSet-Cookie: b");
    response.setHeader("accept-ranges", "none");
    response.setHeader("x-zeta", "2");  // replaces the first
    // Framing is the server's: a handler's own length is not sent.
    response.setHeader("Content-Length", "99");
    // This write fixes the status and the handler's headers even though two bytes fit the buffer,
    // so X-Late and the 404 below do not show in the answer.
    EXPECT_FALSE(response.write("hi").failed());
    response.setHeader("X-Late", "ignored once the head is handed over");
    response.setStatus(404);
  });
  TcpClient client = server.connect();
  client.send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // The order is that of the capitalised names. Sorting the names as the handler spelled them, by
  // byte value, would put accept-ranges after X-Injected.
  EXPECT_EQ(maskDate(client.readAll()),
            "HTTP/1.1 200 OK\r\nAccept-Ranges: none\r\nContent-Type: text/plain\r\n"
            "X-Injected: a  Set-Cookie: b\r\nX-Zeta: 2\r\nDate: <date>\r\nContent-Length: 2\r\n"
            "Connection: close\r\n\r\nhi");
}

TEST(ResponseFramingServer, DateIsCurrentUtcInTheFixedForm) {
  TestServer server(writeBytes(0));
  TcpClient client = server.connect();
  // The header has a resolution of one second, so it is held between two clock readings around the
  // exchange instead of being compared with one value.
  const std::time_t before = std::time(nullptr);
  client.send(kGet11);
  const std::string head = client.readResponse();
  const std::time_t after = std::time(nullptr);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(head, match, std::regex("\r\nDate: ([^\r]*)\r\n")));
  const std::string date = match[1];
  // The form is checked apart from the parsing below because strptime also accepts numbers without
  // their leading zeros.
  ASSERT_TRUE(std::regex_match(
      date, std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] "
                       "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
                       "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] GMT")))
      << date;
  std::tm tm{};
  ASSERT_NE(strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm), nullptr);
  // timegm reads the fields as UTC; mktime would take them as local time and shift the result by
  // the zone's offset.
  const std::time_t stamped = timegm(&tm);
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, after);
}

// The handler writes its 100 bytes for HEAD just as for GET; they count towards Content-Length but
// are not sent.
TEST(ResponseFramingServer, HeadGetsTheLengthButNoBody) {
  TestServer server(writeBytes(100));
  TcpClient client = server.connect();
  client.send("HEAD / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(maskDate(client.readResponseHead()),
            "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 100\r\n\r\n");
  // No body bytes follow: the next answer starts right after the head.
  client.send(kGet11);
  EXPECT_EQ(
      maskDate(client.readResponse()),
      "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'a'));
}

TEST(ResponseFramingServer, NothingLeavesBeforeTheHandlerReturnsUnlessTheBufferOverflows) {
  // These are declared before the server because its handler refers to them: destruction runs in
  // reverse order, so they outlive it.
  std::promise<void> released;
  std::shared_future<void> release = released.get_future().share();
  std::atomic<int> calls{0};
  TestServer server([&](http::Request& request, http::Response& response) {
    ++calls;
    EXPECT_FALSE(response.write(std::string(request.path == "/big" ? 3000 : 10, 'b')).failed());
    // Handing over the head does not send it by itself: the /small client below still receives
    // nothing until the handler returns.
    response.handOverHead();
    // Holds both handlers inside their call, so whatever a client reads before set_value was sent
    // while its handler ran. The limit keeps a failed test from blocking for good.
    release.wait_for(std::chrono::seconds(5));
  });
  TcpClient small = server.connect();
  small.send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n");
  TcpClient big = server.connect();
  big.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  // The overflowing write sent the head and its chunk while the handler still runs.
  const std::string early = big.readResponseHead(2000);
  EXPECT_NE(early.find("Transfer-Encoding: chunked"), std::string::npos);
  // Both handlers must have been entered first; otherwise the silence on the small connection
  // could just mean that its request was not yet picked up.
  EXPECT_TRUE(eventually([&] { return calls == 2; }));
  EXPECT_EQ(small.readResponseHead(300), "");
  released.set_value();
  EXPECT_NE(small.readResponse().find("Content-Length: 10\r\n\r\nbbbbbbbbbb"), std::string::npos);
  std::string rest = big.readAll(300);
  // 0xbb8 is 3000. The head was consumed by the earlier read, so the chunk and the last chunk are
  // what remains.
  EXPECT_EQ(rest, "bb8\r\n" + std::string(3000, 'b') + "\r\n0\r\n\r\n");
}

TEST(ResponseFramingServer, WritesToAVanishedClientFailWithTheConnectionInTheText) {
  std::promise<std::vector<std::string>> failures;
  std::promise<void> clientGone;
  std::shared_future<void> gone = clientGone.get_future().share();
  TestServer server([&](http::Request& request, http::Response& response) {
    const std::string chunk(64 * 1024, 'c');
    EXPECT_FALSE(response.write(chunk).failed());  // head and first chunk go out
    gone.wait_for(std::chrono::seconds(5));
    std::vector<std::string> texts;
    // The first writes after the reset may still succeed, so the handler repeats the 64 KiB chunk
    // until one fails, at most 200 times.
    for (int i = 0; i < 200 && texts.empty(); ++i) {
      if (http::Failure failure = response.write(chunk); failure.failed()) {
        texts.push_back(failure.text());
      }
    }
    // A failure sticks: even a single byte is refused afterwards, with the same text. The list
    // then holds the first failure, the repeated one and the peer address, in that order.
    if (http::Failure again = response.write("x"); again.failed()) texts.push_back(again.text());
    texts.push_back(request.peer);
    failures.set_value(texts);
  });
  TcpClient client = server.connect();
  client.send(kGet11);
  // Reading the head first makes sure the handler's opening write went out before the connection
  // is reset. The reset in turn must come before the handler is let go, or its writes could still
  // succeed.
  client.readResponseHead();
  client.resetNow();
  clientGone.set_value();
  auto future = failures.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const std::vector<std::string> texts = future.get();
  ASSERT_EQ(texts.size(), 3u);
  // The client's port is not fixed by the test, so the remote end is taken from request.peer as
  // the handler saw it.
  const std::string prefix =
      "write tcp 127.0.0.1:" + std::to_string(server.port()) + "->" + texts[2] + ": write: ";
  // Which of the two errors a write reports depends on the state the socket has reached, so both
  // are accepted.
  EXPECT_TRUE(texts[0] == prefix + "broken pipe" || texts[0] == prefix + "connection reset by peer")
      << texts[0];
  EXPECT_EQ(texts[1], texts[0]);
}

}  // namespace
}  // namespace vostrend::testing
