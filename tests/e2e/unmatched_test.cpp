#include <string>
#include <vector>

#include "tests/e2e/service_fixture.hpp"

namespace vostrend::testing {
namespace {

struct Row {
  std::string request;  // request line and extra header lines, without the final empty line
  int status;
  std::string location;  // expected Location header, for 301
  std::string body;      // expected body; empty means "the not-found body" for 404
  bool logged;
};

std::string headerValue(const std::string& head, const std::string& name) {
  std::size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "<none>";
  at += name.size() + 4;
  return head.substr(at, head.find("\r\n", at) - at);
}

std::string moved(const std::string& escapedLocation) {
  return "<a href=\"" + escapedLocation + "\">Moved Permanently</a>.\n\n";
}

TEST(UnmatchedTest, NotFoundAnswersAndTrailingSlashRedirects) {
  const std::string host = "Host: localhost\r\n";
  const Row rows[] = {
      {"GET /nothing HTTP/1.1\r\n" + host, 404, "", "", true},
      {"POST /check HTTP/1.1\r\n" + host + "Content-Length: 0\r\n", 404, "", "", true},
      {"get /check HTTP/1.1\r\n" + host, 404, "", "", true},
      {"HEAD /check/ HTTP/1.1\r\n" + host, 404, "", "<head>", true},
      {"POST /check/ HTTP/1.1\r\n" + host, 404, "", "", true},
      {"GET /Check HTTP/1.1\r\n" + host, 404, "", "", true},
      {"GET /check// HTTP/1.1\r\n" + host, 404, "", "", true},
      {"GET /avatars HTTP/1.1\r\n" + host, 404, "", "", true},
      {"GET /avatars/ HTTP/1.1\r\n" + host, 404, "", "", true},
      {"GET /check/../check HTTP/1.1\r\n" + host, 404, "", "", true},
      {"GET /check/ HTTP/1.1\r\n" + host, 301, "/check", moved("/check"), false},
      {"GET /avatars/42.jpg/ HTTP/1.1\r\n" + host, 301, "/avatars/42.jpg", moved("/avatars/42.jpg"),
       false},
      {"GET /avatars// HTTP/1.1\r\n" + host, 301, "/avatars/", moved("/avatars/"), false},
      {"GET /avatars/%2F HTTP/1.1\r\n" + host, 301, "/avatars/", moved("/avatars/"), false},
      {"GET /avatars/./ HTTP/1.1\r\n" + host, 301, "/avatars", moved("/avatars"), false},
      {"GET /avatars/../ HTTP/1.1\r\n" + host, 301, "/", moved("/"), false},
      {"GET /avatars/a%20b/ HTTP/1.1\r\n" + host, 301, "/avatars/a%20b", moved("/avatars/a%20b"),
       false},
      {"GET /avatars/a'b/ HTTP/1.1\r\n" + host, 301, "/avatars/a%27b", moved("/avatars/a%27b"),
       false},
      {"GET /check/?x=1 HTTP/1.1\r\n" + host, 301, "/check?x=1", moved("/check?x=1"), false},
      {"GET /check/? HTTP/1.1\r\n" + host, 301, "/check?", moved("/check?"), false},
      {"GET /avatars/%C3%A9/?q=\xc3\xa9 HTTP/1.1\r\n" + host, 301, "/avatars/%C3%A9?q=%c3%a9",
       moved("/avatars/%C3%A9?q=\xc3\xa9"), false},
      {"GET /check/?a<b&c=\"d\" HTTP/1.1\r\n" + host, 301, "/check?a<b&c=\"d\"",
       moved("/check?a&lt;b&amp;c=&#34;d&#34;"), false},
      {"GET /check/ HTTP/1.1\r\n" + host + "X-Forwarded-Prefix: /api\r\n", 301, "/api/check",
       moved("/api/check"), false},
      {"GET /check/ HTTP/1.1\r\n" + host + "X-Forwarded-Prefix: /api/\r\n", 301, "/api/check",
       moved("/api/check"), false},
      {"GET /check/ HTTP/1.1\r\n" + host + "X-Forwarded-Prefix: /a.b_c\r\n", 301, "/abc/check",
       moved("/abc/check"), false},
      {"GET /check/ HTTP/1.1\r\n" + host + "X-Forwarded-Prefix: //x//y\r\n", 301, "/x/y/check",
       moved("/x/y/check"), false},
      {"GET /check/ HTTP/1.1\r\n" + host + "X-Forwarded-Prefix: /\r\n", 301, "/check",
       moved("/check"), false},
      {"GET /check/ HTTP/1.1\r\n" + host + "X-Forwarded-Prefix: %\r\n", 301, "/check",
       moved("/check"), false},
      {"GET /check/ HTTP/1.1\r\n" + host + "x-forwarded-prefix: /api\r\nX-Forwarded-Prefix: /b\r\n",
       301, "/api/check", moved("/api/check"), false},
      {"GET /check/ HTTP/1.1\r\n" + host + "X-Forwarded-Prefix: api\r\n", 301, "/api/check",
       moved("/api/check"), false},
      {"GET http://example.com:8080/check/ HTTP/1.1\r\n" + host, 301,
       "http://example.com:8080/check", moved("http://example.com:8080/check"), false},
      {"GET http://user:secret@example.com:8080/check/ HTTP/1.1\r\n" + host, 301,
       "http://example.com:8080/check", moved("http://example.com:8080/check"), false},
      {"GET http://example.com:8080/check/ HTTP/1.1\r\n" + host + "X-Forwarded-Prefix: api\r\n",
       301, "http://example.com:8080/api//check", moved("http://example.com:8080/api//check"),
       false},
  };
  RunningService s("release");
  ASSERT_TRUE(s.accepting);
  TcpClient c = s.connect();  // one connection: every answer keeps it open
  for (const auto& row : rows) {
    SCOPED_TRACE(row.request);
    std::string before = s.service->stdoutText();
    c.send(row.request + "\r\n");
    bool head = row.body == "<head>";
    std::string answer = head ? c.readResponseHead() : c.readResponse();
    std::string h = headOf(answer);
    if (row.status == 404) {
      EXPECT_EQ(h.substr(0, h.find("\r\n")), "HTTP/1.1 404 Not Found");
      EXPECT_EQ(headerValue(h, "Content-Type"), "text/plain");
      EXPECT_EQ(headerValue(h, "Content-Length"), "18");
      EXPECT_EQ(bodyOf(answer), head ? "" : "404 page not found");
    } else {
      // Handler-set fields go out sorted by name.
      EXPECT_EQ(maskDate(h),
                "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; "
                "charset=utf-8\r\nLocation: " +
                    row.location + "\r\nDate: <date>\r\nContent-Length: " +
                    std::to_string(row.body.size()) + "\r\n\r\n");
      EXPECT_EQ(bodyOf(answer), row.body);
    }
    if (row.logged) {
      EXPECT_TRUE(s.service->waitForStdout(before + "[VOSTREND] ", 2000));
    } else {
      EXPECT_EQ(s.service->stdoutText(), before);
    }
  }
  EXPECT_EQ(moved("/check").size(), 41u);
  EXPECT_EQ(moved("/avatars/42.jpg").size(), 50u);
}

TEST(UnmatchedTest, RedirectNoticeInDebugModeCarriesTheUncleanedPath) {
  RunningService s("debug");
  ASSERT_TRUE(s.accepting);
  std::string answer = s.get("/avatars/../");
  EXPECT_NE(answer.find("\r\nLocation: /\r\n"), std::string::npos);
  EXPECT_TRUE(s.service->waitForStdout(
      "[VOSTREND-debug] redirecting request 301: \"/avatars/..\" --> \"/avatars/..\"\n"));
}

TEST(UnmatchedTest, Http2PrefaceGetsTheNotFoundAnswerAndAClose) {
  RunningService s("release");
  ASSERT_TRUE(s.accepting);
  TcpClient c = s.connect();
  c.send("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
  std::string answer = c.readAll(3000);
  EXPECT_EQ(maskDate(answer),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nDate: <date>\r\n"
            "Content-Length: 18\r\nConnection: close\r\n\r\n404 page not found");
  EXPECT_TRUE(c.waitClosed(2000));
  EXPECT_TRUE(s.service->waitForStdout("| PRI      \"*\"\n"));
}

TEST(UnmatchedTest, HostileForwardedPrefixesNeverLeaveTheHost) {
  RunningService s("release");
  ASSERT_TRUE(s.accepting);
  const std::string prefixes[] = {"//evil.example",
                                  "\\\\evil.example",
                                  "evil.example",
                                  "/\\evil.example",
                                  "https://evil.example/",
                                  "..//evil",
                                  std::string(200000, '/') + "x",
                                  std::string(50000, 'a'),
                                  "a\tb",
                                  "\x80\xff"};
  for (const auto& prefix : prefixes) {
    for (const char* target : {"/check/", "http://localhost/check/"}) {
      SCOPED_TRACE(prefix.substr(0, 40) + " " + target);
      std::string answer =
          s.exchange(std::string("GET ") + target +
                     " HTTP/1.1\r\nHost: localhost\r\nX-Forwarded-Prefix: " + prefix + "\r\n\r\n");
      std::string location = headerValue(headOf(answer), "Location");
      ASSERT_NE(location, "<none>") << answer.substr(0, 200);
      if (std::string(target)[0] == '/') {
        EXPECT_EQ(location[0], '/');
        EXPECT_NE(location.substr(0, 2), "//");
      } else {
        EXPECT_EQ(location.rfind("http://localhost/", 0), 0u) << location;
      }
      EXPECT_EQ(location.find_first_of(std::string("\r\n\0\\", 4)), std::string::npos);
    }
  }
  // Control bytes cannot reach the Location: the server refuses them in a header value.
  for (const std::string& bad :
       {std::string("/a\rb"), std::string("/a\nb"), std::string("/a\0b", 4)}) {
    std::string answer =
        s.exchange("GET /check/ HTTP/1.1\r\nHost: x\r\nX-Forwarded-Prefix: " + bad + "\r\n\r\n");
    EXPECT_EQ(answer.find("Location: /a"), std::string::npos);
  }
  EXPECT_TRUE(s.service->running());
}

TEST(UnmatchedTest, QueriesWithEveryAcceptedByteStayOnTheHost) {
  RunningService s("release");
  ASSERT_TRUE(s.accepting);
  std::string refused, accepted;
  for (int b = 0; b < 256; ++b) {
    if (b == '#') continue;
    std::string query = "a" + std::string(1, static_cast<char>(b)) + "b";
    std::string answer =
        s.exchange("GET /check/?" + query + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    if (answer.rfind("HTTP/1.1 301 ", 0) != 0) {
      refused.push_back(static_cast<char>(b));
      EXPECT_EQ(answer.rfind("HTTP/1.1 400 ", 0), 0u) << b;
      continue;
    }
    accepted.push_back(static_cast<char>(b));
    std::string location = headerValue(headOf(answer), "Location");
    EXPECT_EQ(location.rfind("/check?a", 0), 0u) << b;
    for (unsigned char ch : location) EXPECT_TRUE(ch >= 0x21 && ch < 0x7f) << b;
  }
  // Controls, the blank and DEL are refused in a target; visible ASCII and high bytes pass.
  for (int b = 0; b < 0x20; ++b) EXPECT_NE(refused.find(static_cast<char>(b)), std::string::npos);
  EXPECT_NE(refused.find(' '), std::string::npos);
  EXPECT_NE(refused.find('\x7f'), std::string::npos);
  EXPECT_NE(accepted.find('<'), std::string::npos);
  EXPECT_NE(accepted.find('\xe9'), std::string::npos);
  EXPECT_TRUE(s.service->running());
}

}  // namespace
}  // namespace vostrend::testing
