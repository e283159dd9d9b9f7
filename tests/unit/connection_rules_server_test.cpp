// Per-connection rules: order of answers, keep-alive and close, the answers the server gives by
// itself, request bodies left unread, and what the handler sees of a request.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "tests/support/console_capture.hpp"
#include "tests/unit/http_test_server.hpp"

namespace vostrend::testing {
namespace {

// Answers with the request's path as the body.
void echoPath(http::Request& request, http::Response& response) {
  EXPECT_FALSE(response.write(request.path).failed());
}

// Builds the complete expected answer, so a test compares every byte the server sent. `extra`
// holds whole header lines, each with its own CRLF, and lands after Content-Length, just before
// the blank line. okAnswer("/one") gives Content-Length: 4.
std::string okAnswer(std::string_view body, std::string_view extra = "") {
  return "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + std::string(extra) + "\r\n" + std::string(body);
}

TEST(ConnectionRulesServer, PipelinedRequestsAreAnsweredInOrder) {
  TestServer server(echoPath);
  TcpClient client = server.connect();
  // One send carries all three requests. echoPath never reads "hello", so the server has to skip
  // those 5 bytes itself; otherwise the third request would start with "helloGET".
  client.send(
      "GET /one HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /two HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
      "GET /three HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // readAll can wait for the end of the stream because the last request asks for a close; only
  // that answer carries the header.
  EXPECT_EQ(maskDate(client.readAll()),
            okAnswer("/one") + okAnswer("/two") + okAnswer("/three", "Connection: close\r\n"));
  EXPECT_TRUE(client.waitClosed(2000));
}

TEST(ConnectionRulesServer, AClientThatEndsItsSideRightAfterItsRequestsGetsTheirAnswersAndTheEnd) {
  TestServer server(echoPath);
  // Requests and the end of input usually arrive before the server reads: the end must not be
  // lost behind the bytes that came with it, however many requests came first.
  for (const int requests : {1, 2, 1, 3}) {
    // Each round needs a connection of its own, since shutdownSend ends this one for further
    // requests.
    TcpClient client = server.connect();
    std::string input, expected;
    for (int i = 0; i < requests; ++i) {
      input += "GET /r" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n";
      expected += okAnswer("/r" + std::to_string(i));
    }
    client.send(input);
    // None of the requests asks for a close, so the end of input is what makes the server finish
    // the connection after the last answer.
    client.shutdownSend();
    EXPECT_EQ(maskDate(client.readAll(3000)), expected) << requests << " requests";
    // No further waiting is allowed: the close must have arrived by the time readAll returned.
    EXPECT_TRUE(client.waitClosed(0)) << requests << " requests";
  }
}

TEST(ConnectionRulesServer, UnacceptableExpectationGets417WithoutTheHandler) {
  // Atomic because the handler may run on another thread than the test. Declared before the
  // server, it also outlives it, as the handler holds a reference.
  std::atomic<int> calls{0};
  TestServer server([&](http::Request&, http::Response&) { ++calls; });
  TcpClient client = server.connect();
  client.send("POST / HTTP/1.1\r\nHost: x\r\nExpect: something\r\nContent-Length: 3\r\n\r\nabc");
  // The full comparison also shows that no interim 100 answer comes before the 417.
  EXPECT_EQ(maskDate(client.readAll()),
            "HTTP/1.1 417 Expectation Failed\r\nDate: <date>\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n");
  EXPECT_TRUE(client.waitClosed(2000));
  EXPECT_EQ(calls, 0);
}

TEST(ConnectionRulesServer, ContinueExpectationWithABodyRunsTheHandlerAndCloses) {
  TestServer server(echoPath);
  TcpClient client = server.connect();
  // The body is never sent: the answer must not wait for it.
  client.send("POST /up HTTP/1.1\r\nHost: x\r\nExpect: 100-Continue\r\nContent-Length: 10\r\n\r\n");
  // The close is needed because after this answer the server could not tell whether the next bytes
  // are the 10 announced ones or a new request. "100-Continue" is recognised whatever its case.
  EXPECT_EQ(maskDate(client.readAll()), okAnswer("/up", "Connection: close\r\n"));
  EXPECT_TRUE(client.waitClosed(2000));
}

TEST(ConnectionRulesServer, OptionsAsteriskIsAnsweredByTheServer) {
  std::atomic<int> calls{0};
  TestServer server([&](http::Request&, http::Response&) { ++calls; });
  TcpClient client = server.connect();
  // The second round on the same connection proves that the server's own answer keeps it open.
  // readResponse takes a single answer, where readAll would wait for an end that does not come.
  for (int i = 0; i < 2; ++i) {
    client.send("OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(maskDate(client.readResponse()),
              "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n");
  }
  EXPECT_EQ(calls, 0);
}

TEST(ConnectionRulesServer, Http2PrefaceIsAnOrdinaryRequestAndThenTheConnectionCloses) {
  // The lock guards `seen` between the handler and the checks below. Both are declared before the
  // server, so they are destroyed after it and the handler's references stay valid.
  std::mutex mutex;
  http::Request seen;
  TestServer server([&](http::Request& request, http::Response& response) {
    std::lock_guard lock(mutex);
    // A copy, because the checks run after the handler has returned.
    seen = request;
    response.setStatus(404);
  });
  TcpClient client = server.connect();
  // The head ends at the first blank line, so "SM" and its line ends are left over. They must not
  // produce a second answer, which the comparison with exactly one 404 checks.
  client.send("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
  EXPECT_EQ(maskDate(client.readAll()),
            "HTTP/1.1 404 Not Found\r\nDate: <date>\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n");
  EXPECT_TRUE(client.waitClosed(2000));
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen.method, "PRI");
  EXPECT_EQ(seen.path, "*");
  EXPECT_EQ(seen.versionMajor, 2);
}

TEST(ConnectionRulesServer, RequestedCloseIsHonoured) {
  TestServer server(echoPath);
  TcpClient client = server.connect();
  // The option is matched without regard to case, while the answer writes it in lower case.
  client.send("GET /a HTTP/1.1\r\nHost: x\r\nConnection: Close\r\n\r\n");
  EXPECT_EQ(maskDate(client.readAll()), okAnswer("/a", "Connection: close\r\n"));
  EXPECT_TRUE(client.waitClosed(2000));
}

TEST(ConnectionRulesServer, SmallBodiesAreDrainedAndTheNextRequestParses) {
  TestServer server(echoPath);
  // 256 * 1024 is 262144, the Content-Length of the second case: the largest body here that still
  // leaves the connection usable.
  const std::string big(256 * 1024, 'x');
  struct Case {
    std::string name;
    std::string request;
  } cases[] = {
      {"length", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"},
      {"exactly 256 KiB", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 262144\r\n\r\n" + big},
      {"chunked",
       "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n4;ext=1\r\ndefg\r\n0\r\nTrailer: t\r\n\r\n"},
  };
  // The handler reads none of these bodies. In the chunked case the server must get past 3 + 4
  // bytes of data, a chunk extension and a trailer field before the next request begins.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpClient client = server.connect();
    client.send(c.request);
    EXPECT_EQ(maskDate(client.readResponse()), okAnswer("/a"));
    // Sent only after the first answer, on the same connection. A single body byte left behind
    // would become the start of this request's method.
    client.send("GET /next HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(maskDate(client.readResponse()), okAnswer("/next"));
  }
}

TEST(ConnectionRulesServer, MoreThan256KiBOfUnreadBodyClosesTheConnection) {
  TestServer server(echoPath);
  // One byte past the limit: 262145, which is 40001 in hexadecimal as the chunk size below.
  const std::string body(256 * 1024 + 1, 'x');
  struct Case {
    std::string name;
    std::string request;
  } cases[] = {
      {"length", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 262145\r\n\r\n" + body},
      {"chunked", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n40001\r\n" +
                      body + "\r\n0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpClient client = server.connect();
    const auto start = std::chrono::steady_clock::now();
    client.send(c.request);
    // The answer itself must announce the close, even for the chunked case, whose head gives no
    // length.
    EXPECT_EQ(maskDate(client.readResponse()), okAnswer("/a", "Connection: close\r\n"));
    EXPECT_TRUE(client.waitClosed(3000));
    // Nothing may follow the one answer; unread body bytes must not be parsed as another request.
    EXPECT_EQ(client.readAll(100), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  }
}

TEST(ConnectionRulesServer, SemicolonInTheQueryLogsOneWarningAfterTheAnswer) {
  TestServer server(echoPath);
  // Capturing starts before the first request, so no warning can slip past it.
  ConsoleCapture capture(STDERR_FILENO);
  TcpClient client = server.connect();
  // Only the first target has a semicolon in its query. The second has none and the third has it
  // in the path, so neither may log.
  for (std::string_view target : {"/a?x=1;y=2", "/b?x=1&y=2", "/c;d"}) {
    client.send("GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    client.readResponse();
  }
  // Answers come in order, so the first request's warning is written by now.
  const std::string text = capture.finish();
  const std::string warning =
      "http: URL query contains semicolon, which is no longer a supported separator; parts of "
      "the query may be stripped when parsed; see https://url.spec.whatwg.org/"
      "#urlencoded-parsing\n";
  // The exact size rules out a second warning. It is an ASSERT because substr(20) throws on a
  // shorter text.
  ASSERT_EQ(text.size(), 20 + warning.size()) << text;
  EXPECT_EQ(text.substr(20), warning);
}

TEST(ConnectionRulesServer, HandlerSeesTheParsedRequest) {
  std::mutex mutex;
  std::vector<http::Request> seen;
  TestServer server([&](http::Request& request, http::Response&) {
    std::lock_guard lock(mutex);
    seen.push_back(request);
  });
  TcpClient client = server.connect();
  // Three forms in one send: a path with escapes and a repeated header, an absolute URL with an
  // empty chunked body, and HTTP/1.0 without a Host.
  client.send(
      "GET /a%2Fb+c/%7e?q=%2F&r HTTP/1.1\r\nhost: example.com:81\r\nx-forwarded-PREFIX: /p\r\n"
      "X-Forwarded-Prefix: /q\r\n\r\n"
      "POST http://Other.test:8080?only HTTP/1.1\r\nHost: ignored\r\n"
      "Transfer-Encoding: gzip , chunked\r\n\r\n0\r\n\r\n"
      "GET /plain HTTP/1.0\r\n\r\n");
  for (int i = 0; i < 3; ++i) client.readResponse();
  std::lock_guard lock(mutex);
  // Stops the test before the indexing below if a request is missing.
  ASSERT_EQ(seen.size(), 3u);
  const http::Request& first = seen[0];
  EXPECT_EQ(first.method, "GET");
  EXPECT_EQ(first.target, "/a%2Fb+c/%7e?q=%2F&r");
  // Escapes are decoded in the path, %2F to '/' and %7e to '~', but '+' stays a plus. The target
  // and the raw query keep their escapes.
  EXPECT_EQ(first.path, "/a/b+c/~");
  EXPECT_EQ(first.rawQuery, "q=%2F&r");
  EXPECT_TRUE(first.hasQuery);
  EXPECT_EQ(first.schemeHost, "");
  EXPECT_EQ(first.host, "example.com:81");
  // Repeated fields stay separate entries in the order received, and Host is kept in the list too.
  // Names are brought to one spelling: "x-forwarded-PREFIX" becomes "X-Forwarded-Prefix".
  ASSERT_EQ(first.headers.size(), 3u);
  EXPECT_EQ(first.headers[0].name, "Host");
  EXPECT_EQ(first.headers[1].name, "X-Forwarded-Prefix");
  EXPECT_EQ(first.headers[1].value, "/p");
  // The lookup ignores case and gives the first match, "/p" and not "/q".
  EXPECT_EQ(*first.findHeader("x-forwarded-prefix"), "/p");
  EXPECT_EQ(first.peer, "127.0.0.1:" + std::to_string(localPort(client)));
  EXPECT_EQ(first.clientIp, "127.0.0.1");
  const http::Request& second = seen[1];
  EXPECT_EQ(second.schemeHost, "http://Other.test:8080");
  // The authority in the target wins over the Host header, which says "ignored".
  EXPECT_EQ(second.host, "Other.test:8080");
  // The '?' follows the authority directly, so there is no path, and none is made up.
  EXPECT_EQ(second.path, "");
  EXPECT_EQ(second.rawQuery, "only");
  // The list is split at the comma and the blanks around each item are dropped.
  EXPECT_EQ(second.transferEncodings, (std::vector<std::string>{"gzip", "chunked"}));
  const http::Request& third = seen[2];
  EXPECT_EQ(third.versionMinor, 0);
  EXPECT_EQ(third.host, "");
  EXPECT_FALSE(third.hasQuery);
}

TEST(ConnectionRulesServer, TheClientsAddressOutlivesTheStorageALargeRequestLeft) {
  std::mutex mutex;
  std::vector<std::string> seen;
  TestServer server([&](http::Request& request, http::Response&) {
    std::lock_guard lock(mutex);
    // Builds a new string during the call, so the record does not depend on the request's storage
    // afterwards.
    seen.push_back(request.clientIp + " " + request.peer);
  });
  TcpClient client = server.connect();
  // A head well past what a connection keeps between requests.
  client.send("GET /large HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(64 * 1024, 'b') +
              "\r\n\r\nGET /small HTTP/1.1\r\nHost: x\r\n\r\n");
  for (int i = 0; i < 2; ++i) client.readResponse();
  std::lock_guard lock(mutex);
  const std::string expected = "127.0.0.1 127.0.0.1:" + std::to_string(localPort(client));
  // The second entry is the one at risk: it is recorded after the large head has been dealt with
  // and must still equal the first.
  EXPECT_EQ(seen, (std::vector<std::string>{expected, expected}));
}

}  // namespace
}  // namespace vostrend::testing
