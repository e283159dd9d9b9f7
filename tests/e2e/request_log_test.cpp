#include <sys/stat.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/service_fixture.hpp"

namespace vostrend::testing {
namespace {

// Replaces the time stamp and the latency field of every request log line.
std::string maskLog(const std::string& text) {
  static const std::regex line(
      R"(\[VOSTREND\] \d{4}/\d\d/\d\d - \d\d:\d\d:\d\d \|(.*?)\| ( *[0-9.]+(?:ns|µs|ms|s|m[0-9.]*s)) \|)");
  std::string out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) {
    std::smatch m;
    if (std::regex_search(l, m, line) && m[2].str().size() >= 13) {
      l = "[VOSTREND] <time> |" + m[1].str() + "| <latency13> |" + m.suffix().str();
    }
    out += l + "\n";
  }
  return out;
}

// The log lines written after `before`.
std::string newLines(const RunningService& s, const std::string& before, const std::string& last) {
  EXPECT_TRUE(s.service->waitForStdout(last));
  return maskLog(s.service->stdoutText().substr(before.size()));
}

// avatars/sub, a directory; whether the file system reports a size above 0 for it (then a read
// of it fails and the request gets an error line).
bool makeSubdirectory(const RunningService& s) {
  ::mkdir(s.dir.file("avatars").c_str(), 0755);
  ::mkdir(s.dir.file("avatars/sub").c_str(), 0755);
  struct stat st;
  return ::stat(s.dir.file("avatars/sub").c_str(), &st) == 0 && st.st_size > 0;
}

TEST(RequestLogTest, LinesForEachKindOfRequest) {
  RunningService s("release");
  ASSERT_TRUE(s.accepting);
  const bool subdirHasSize = makeSubdirectory(s);
  const std::string start = s.service->stdoutText();
  struct Case {
    std::string request, line;
  };
  const std::string h = " HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<Case> cases = {
      {"GET /check" + h, "| 200 | <latency13> |       127.0.0.1 | GET      \"/check\"\n"},
      {"GET /avatars/none" + h,
       "| 404 | <latency13> |       127.0.0.1 | GET      \"/avatars/none\"\n"},
      {"HEAD /check" + h, "| 404 | <latency13> |       127.0.0.1 | HEAD     \"/check\"\n"},
      {"get /check" + h, "| 404 | <latency13> |       127.0.0.1 | get      \"/check\"\n"},
      {"PROPFIND /x" + h, "| 404 | <latency13> |       127.0.0.1 | PROPFIND  \"/x\"\n"},
      {"GET /check?a=1&b=%22" + h,
       "| 200 | <latency13> |       127.0.0.1 | GET      \"/check?a=1&b=%22\"\n"},
      {"GET /check?" + h, "| 200 | <latency13> |       127.0.0.1 | GET      \"/check\"\n"},
      {"GET /avatars/a%22b%5C%0A%01%1B%7F%C3%A9%FF%C2%85" + h,
       "| 404 | <latency13> |       127.0.0.1 | GET      "
       "\"/avatars/a\\\"b\\\\\\n\\x01\\x1b\\x7f\xc3\xa9\\xff\\u0085\"\n"},
  };
  if (subdirHasSize) {
    cases.push_back({"GET /avatars/sub" + h,
                     "| 500 | <latency13> |       127.0.0.1 | GET      \"/avatars/sub\"\n"
                     "Error #01: read avatars/sub: is a directory\n"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    std::string before = s.service->stdoutText();
    TcpClient client = s.connect();
    client.send(c.request);
    if (c.request.rfind("HEAD", 0) == 0) {
      client.readResponseHead();
    } else {
      client.readResponse();
    }
    EXPECT_EQ(newLines(s, before, "\n"), "[VOSTREND] <time> " + c.line);
  }
  std::string before = s.service->stdoutText();
  EXPECT_NE(s.get("/check/").find("301"), std::string::npos);
  EXPECT_NE(s.get("/check").find("200"), std::string::npos);
  // Only the second request left a line: the redirect has none.
  EXPECT_EQ(newLines(s, before, "\"/check\"\n"),
            "[VOSTREND] <time> | 200 | <latency13> |       127.0.0.1 | GET      \"/check\"\n");
  EXPECT_EQ(s.service->stdoutText().find('\x1b'), std::string::npos);
}

TEST(RequestLogTest, ColouredOnATerminalOnlyWhenTermIsNotDumb) {
  for (const char* term : {"xterm", "", "dumb"}) {
    SCOPED_TRACE(term);
    ServiceOptions options{.env = {{"TERM", std::string(term)}}, .stdoutOnPty = true};
    if (std::string(term).empty()) options.env["TERM"] = std::nullopt;
    RunningService s("release", options);
    ASSERT_TRUE(s.accepting);
    s.get("/check");
    TcpClient c = s.connect();
    c.send("HEAD /check HTTP/1.1\r\nHost: x\r\n\r\n");
    c.readResponseHead();
    s.exchange("get /x HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(s.service->waitForStdout("\"/x\"\n"));
    std::string out = maskLog(s.service->stdoutText());
    if (std::string(term) == "dumb") {
      EXPECT_EQ(out.find('\x1b'), std::string::npos);
      continue;
    }
    EXPECT_NE(out.find("[VOSTREND] <time> |\x1b[97;42m 200 \x1b[0m| <latency13> |       127.0.0.1 "
                       "|\x1b[97;44m GET     \x1b[0m \"/check\"\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("|\x1b[90;43m 404 \x1b[0m| <latency13> |       127.0.0.1 "
                       "|\x1b[97;45m HEAD    \x1b[0m \"/check\"\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("|\x1b[0m get     \x1b[0m \"/x\"\n"), std::string::npos) << out;
  }
}

TEST(RequestLogTest, ConcurrentRequestsKeepEachLineWholeWithItsErrors) {
  RunningService s("release");
  ASSERT_TRUE(s.accepting);
  const bool subdirHasSize = makeSubdirectory(s);
  if (!subdirHasSize) GTEST_SKIP() << "directories report size 0 here";
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      TcpClient c = s.connect();
      for (int i = 0; i < 40; ++i) {
        c.send(std::string("GET ") + ((t + i) % 2 ? "/check" : "/avatars/sub") +
               " HTTP/1.1\r\nHost: x\r\n\r\n");
        c.readResponse();
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(s.service->waitForStdout("\n", 1000));
  std::istringstream in(maskLog(s.service->stdoutText()));
  std::string line;
  std::getline(in, line);  // the start-up line
  int lines = 0, errors = 0;
  bool expectError = false;
  while (std::getline(in, line)) {
    if (expectError) {
      EXPECT_EQ(line, "Error #01: read avatars/sub: is a directory");
      expectError = false;
      ++errors;
      continue;
    }
    ++lines;
    if (line ==
        "[VOSTREND] <time> | 500 | <latency13> |       127.0.0.1 | GET      "
        "\"/avatars/sub\"") {
      expectError = true;
    } else {
      EXPECT_EQ(line,
                "[VOSTREND] <time> | 200 | <latency13> |       127.0.0.1 | GET      "
                "\"/check\"");
    }
  }
  EXPECT_EQ(lines, 16 * 40);
  EXPECT_EQ(errors, 16 * 40 / 2);
}

}  // namespace
}  // namespace vostrend::testing
