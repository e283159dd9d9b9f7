// The response writer's framing against a recording sink: what goes out at each write and at
// the end, and when the connection must close.
#include "http/connection_response.hpp"

#include <gtest/gtest.h>

namespace vostrend::http {
namespace {

constexpr std::string_view kDate = "Date: ";

// Keeps one entry per send call with its pieces joined, so the tests see how output is grouped
// into sends as well as its bytes. The call is recorded before the failure check, so a failed send
// is listed too. With failAfter at 0 the first send fails; a negative value lets them all succeed.
class RecordingSink final : public ResponseSink {
 public:
  Failure send(std::span<const std::string_view> pieces) override {
    std::string sent;
    for (std::string_view piece : pieces) sent += piece;
    sends.push_back(maskDate(sent));
    if (failAfter >= 0 && static_cast<int>(sends.size()) > failAfter) {
      return Failure("write: broken pipe");
    }
    return Failure::none();
  }
  static std::string maskDate(std::string text) {
    // Sends without a head normally hold no date and are kept unchanged.
    const std::size_t at = text.find(kDate);
    // Only the server's own 29-character date, not a handler's value.
    if (at != std::string::npos && text.compare(at + kDate.size() + 25, 4, " GMT") == 0) {
      text.replace(at + kDate.size(), 29, "D");
    }
    return text;
  }
  std::vector<std::string> sends;
  int failAfter = -1;
};

// The sink is declared before the response because members are built in order and the response is
// given a reference to it. Both exist by the time the constructor body calls reset with the terms.
struct Fixture {
  explicit Fixture(AnswerTerms terms = {}) { response.reset(terms); }
  RecordingSink sink;
  ConnectionResponse response{sink};
};

// Small writes are held back, so a body that ends while still held gets a Content-Length. Once the
// held bytes overflow, the head goes out with chunked framing and everything held becomes one
// chunk: 1500 + 1000 = 2500 is 9c4. Holding then starts again: 2 + 1000 + 1000 bytes stay, and the
// third 1000 makes 3002, or bba. The CRLF that closes a chunk travels with the next send, which is
// why later entries begin with it.
TEST(ConnectionResponse, WriteSequencesAndTheirFraming) {
  const std::string a(1500, 'a');
  const std::string b(1000, 'b');
  const struct {
    const char* name;
    std::vector<std::string> writes;
    std::vector<std::string> sendsDuringWrites;  // everything sent before finish()
    std::vector<std::string> sendsAtFinish;
  } cases[] = {
      {"no write", {}, {}, {"HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 0\r\n\r\n"}},
      {"empty write", {""}, {}, {"HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 0\r\n\r\n"}},
      {"two writes within",
       {"ab", "cd"},
       {},
       {"HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 4\r\n\r\nabcd"}},
      {"second write overflows",
       {a, b},
       {"HTTP/1.1 200 OK\r\nDate: D\r\nTransfer-Encoding: chunked\r\n\r\n9c4\r\n" + a + b},
       {"\r\n0\r\n\r\n"}},
      {"writes after the overflow buffer again",
       {a, b, "xy", b, b, b},
       {"HTTP/1.1 200 OK\r\nDate: D\r\nTransfer-Encoding: chunked\r\n\r\n9c4\r\n" + a + b,
        "\r\nbba\r\nxy" + b + b + b},
       {"\r\n0\r\n\r\n"}},
      {"tail flushed as the last chunk",
       {a, b, "xy"},
       {"HTTP/1.1 200 OK\r\nDate: D\r\nTransfer-Encoding: chunked\r\n\r\n9c4\r\n" + a + b},
       {"\r\n2\r\nxy\r\n0\r\n\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    for (const std::string& bytes : c.writes) EXPECT_FALSE(f.response.write(bytes).failed());
    EXPECT_EQ(f.sink.sends, c.sendsDuringWrites);
    // Marks where finish() starts, so that its sends are compared apart from those of the writes.
    const std::size_t before = f.sink.sends.size();
    EXPECT_FALSE(f.response.finish().failed());
    std::vector<std::string> atFinish(f.sink.sends.begin() + before, f.sink.sends.end());
    EXPECT_EQ(atFinish, c.sendsAtFinish);
    // A length or a last chunk marks the end of each of these answers, so the connection can stay
    // open.
    EXPECT_FALSE(f.response.closeAfter());
  }
}

// After handOverHead the later status and header are dropped without an error, though nothing has
// been sent yet. The header name set as x-a goes out as X-A.
TEST(ConnectionResponse, StatusAndHeadersAreFixedOnceHandedOver) {
  Fixture f;
  f.response.setStatus(404);
  f.response.setHeader("x-a", "1");
  f.response.handOverHead();
  f.response.setStatus(500);
  f.response.setHeader("X-B", "2");
  EXPECT_TRUE(f.sink.sends.empty());  // handing over sends nothing
  EXPECT_FALSE(f.response.finish().failed());
  EXPECT_EQ(f.sink.sends,
            std::vector<std::string>{
                "HTTP/1.1 404 Not Found\r\nX-A: 1\r\nDate: D\r\nContent-Length: 0\r\n\r\n"});
}

// HTTP/1.0 has no chunked coding, so an answer that overflows can only be ended by closing. It
// carries no length and no keep-alive line, closeAfter is true, and finish adds no send. After the
// overflow even the four bytes of "more" go straight out instead of being held.
TEST(ConnectionResponse, Http10OverflowClosesAndKeepAliveIsAnnouncedOnlyWithALength) {
  AnswerTerms terms;
  terms.http11 = false;
  terms.announceKeepAlive = true;
  {
    Fixture f(terms);
    EXPECT_FALSE(f.response.write("hi").failed());
    EXPECT_FALSE(f.response.finish().failed());
    EXPECT_EQ(
        f.sink.sends.back(),
        "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nhi");
    EXPECT_FALSE(f.response.closeAfter());
  }
  Fixture f(terms);
  EXPECT_FALSE(f.response.write(std::string(2049, 'z')).failed());
  EXPECT_FALSE(f.response.write("more").failed());
  EXPECT_FALSE(f.response.finish().failed());
  EXPECT_EQ(f.sink.sends,
            (std::vector<std::string>{"HTTP/1.1 200 OK\r\nDate: D\r\n\r\n" + std::string(2049, 'z'),
                                      "more"}));
  EXPECT_TRUE(f.response.closeAfter());
}

// A HEAD answer still counts the bytes written, so "abc" gives a length of 3. When 3000 bytes
// overflow, the head leaves with neither a length nor a transfer coding. A 304 drops what is
// written, reports success and names no length.
TEST(ConnectionResponse, HeadAndBodylessStatusesSendNoBodyBytes) {
  AnswerTerms head;
  head.headRequest = true;
  {
    Fixture f(head);
    EXPECT_FALSE(f.response.write("abc").failed());
    EXPECT_FALSE(f.response.finish().failed());
    EXPECT_EQ(f.sink.sends,
              std::vector<std::string>{"HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 3\r\n\r\n"});
  }
  {
    Fixture f(head);
    EXPECT_FALSE(f.response.write(std::string(3000, 'x')).failed());
    EXPECT_FALSE(f.response.finish().failed());
    EXPECT_EQ(f.sink.sends, std::vector<std::string>{"HTTP/1.1 200 OK\r\nDate: D\r\n\r\n"});
  }
  Fixture f;
  f.response.setStatus(304);
  EXPECT_FALSE(f.response.write("ignored").failed());
  EXPECT_FALSE(f.response.finish().failed());
  EXPECT_EQ(f.sink.sends, std::vector<std::string>{"HTTP/1.1 304 Not Modified\r\nDate: D\r\n\r\n"});
}

// The handler's lower-case connection header is recognised, so closeAfter follows it. Its Date
// takes the place of the server's own, and the mask leaves it readable because it does not end in
// GMT.
TEST(ConnectionResponse, AHandlersCloseRequestReachesTheHead) {
  Fixture f;
  f.response.setHeader("connection", "close");
  f.response.setHeader("Date", "mine");
  EXPECT_FALSE(f.response.finish().failed());
  EXPECT_EQ(f.sink.sends.back(),
            "HTTP/1.1 200 OK\r\nDate: mine\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(f.response.closeAfter());
}

// The first failure is remembered: the second write and finish return the same text without
// calling the sink again, so only one send is recorded. The connection must close, as the client
// may have part of an answer.
TEST(ConnectionResponse, AFailedSendFailsEveryLaterWrite) {
  Fixture f;
  f.sink.failAfter = 0;
  EXPECT_EQ(f.response.write(std::string(3000, 'x')).text(), "write: broken pipe");
  EXPECT_EQ(f.response.write("y").text(), "write: broken pipe");
  EXPECT_EQ(f.response.finish().text(), "write: broken pipe");
  EXPECT_EQ(f.sink.sends.size(), 1u);
  EXPECT_TRUE(f.response.closeAfter());
}

// A status without a known phrase gets one built from its number, so that the status line still
// has a reason text.
TEST(ConnectionResponse, UnknownStatusGetsAGenericPhrase) {
  Fixture f;
  f.response.setStatus(599);
  EXPECT_FALSE(f.response.finish().failed());
  EXPECT_EQ(f.sink.sends.back(),
            "HTTP/1.1 599 status code 599\r\nDate: D\r\nContent-Length: 0\r\n\r\n");
}

}  // namespace
}  // namespace vostrend::http
