#include "web/request_logger.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/case_name.hpp"
#include "tests/support/console_capture.hpp"
#include "tests/support/fake_response.hpp"

namespace vostrend::web {
namespace {

const std::string kEsc = "\x1b";
// Built from kEsc, so it must stay below it: globals of one file are initialised in the order they
// are defined.
const std::string kReset = kEsc + "[0m";

// The entry the other tests vary. It sets neither a raw query nor errors, and the expected lines
// count on that: no question mark after the path and no error lines.
LogEntry checkEntry() {
  LogEntry entry;
  entry.timestamp = "2023/11/07 - 09:05:03";
  entry.status = 200;
  entry.latencyNs = 1'234'567;
  entry.client = "127.0.0.1";
  entry.method = "GET";
  entry.path = "/check";
  return entry;
}

TEST(RequestLogLine, WritesTheFieldsInTheirPlacesWithAndWithoutColours) {
  EXPECT_EQ(formatLogEntry(checkEntry(), false),
            "[VOSTREND] 2023/11/07 - 09:05:03 | 200 |    1.234567ms |       127.0.0.1 | GET      "
            "\"/check\"\n");
  // With colours the blanks around the status and the method move inside the coloured part, so the
  // bars beside them touch the escape sequence.
  EXPECT_EQ(formatLogEntry(checkEntry(), true), "[VOSTREND] 2023/11/07 - 09:05:03 |" + kEsc +
                                                    "[97;42m 200 " + kReset +
                                                    "|    1.234567ms |       127.0.0.1 |" + kEsc +
                                                    "[97;44m GET     " + kReset + " \"/check\"\n");

  LogEntry failed = checkEntry();
  failed.timestamp = "2023/11/07 - 09:05:04";
  failed.status = 500;
  failed.latencyNs = 181'307;
  failed.client = "::1";
  failed.path = "/avatars/x";
  failed.errors = {{"read avatars/x: is a directory"}};
  // The latency is 9 characters after 4 blanks, which makes 13, though it takes 14 bytes because
  // the micro sign has two. The error line starts after the line feed that ends the main line.
  EXPECT_EQ(formatLogEntry(failed, false),
            "[VOSTREND] 2023/11/07 - 09:05:04 | 500 |     181.307µs |             ::1 | GET      "
            "\"/avatars/x\"\nError #01: read avatars/x: is a directory\n");
}

TEST(RequestLogLine, ZeroFillsTheTimestamp) {
  EXPECT_EQ(formatLogTimestamp({2023, 11, 7, 9, 5, 3}), "2023/11/07 - 09:05:03");
  // Year 1 shows that the year is filled to four digits, not only the other fields to two.
  EXPECT_EQ(formatLogTimestamp({1, 1, 1, 0, 0, 0}), "0001/01/01 - 00:00:00");
  EXPECT_EQ(formatLogTimestamp({2024, 12, 31, 23, 59, 59}), "2024/12/31 - 23:59:59");
}

// The line for checkEntry() with the given latency field.
std::string lineWithLatency(std::string_view field) {
  // The rest of the line is fixed, so a mismatch points at the latency. The field must bring its
  // own padding.
  return "[VOSTREND] 2023/11/07 - 09:05:03 | 200 | " + std::string(field) +
         " |       127.0.0.1 | GET      \"/check\"\n";
}

struct LatencyCase {
  std::string name;
  std::int64_t measuredNs;
  std::string field;  // exactly 13 characters wide, or wider
};

class RequestLogLatency : public ::testing::TestWithParam<LatencyCase> {};

TEST_P(RequestLogLatency, AlignsTheCutDurationIn13Characters) {
  LogEntry entry = checkEntry();
  // The cut is made here, before formatting, so the expected field reflects both steps:
  // 60'000'000'001 ns becomes 60'000'000'000 and then prints as 1m0s.
  entry.latencyNs = logLatency(GetParam().measuredNs);
  EXPECT_EQ(formatLogEntry(entry, false), lineWithLatency(GetParam().field));
}

// The empty first argument leaves the suite without a name prefix. The cases lie on both sides of
// one minute: 59'999'999'999 ns keeps all nine decimals and fills exactly 13 characters, while
// 61'900'000'000 ns loses its 0.9 s and prints as 1m1s.
INSTANTIATE_TEST_SUITE_P(
    , RequestLogLatency,
    ::testing::Values(LatencyCase{"Zero", 0, "           0s"},
                      LatencyCase{"Nanoseconds", 850, "        850ns"},
                      LatencyCase{"MicroSignCountsAsOneCharacter", 12'300,
                                  "       12.3µs"},  // 7 bytes
                      LatencyCase{"Milliseconds", 1'234'567, "   1.234567ms"},
                      LatencyCase{"WholeMilliseconds", 2'000'000, "          2ms"},
                      LatencyCase{"Seconds", 1'500'000'000, "         1.5s"},
                      LatencyCase{"WidestFieldJustUnderAMinute", 59'999'999'999, "59.999999999s"},
                      LatencyCase{"OneMinute", 60'000'000'000, "         1m0s"},
                      LatencyCase{"NanosecondOverAMinuteIsCut", 60'000'000'001, "         1m0s"},
                      LatencyCase{"FractionOverAMinuteIsCut", 61'900'000'000, "         1m1s"},
                      LatencyCase{"HoursAreCutToWholeSeconds", 3'723'400'000'000, "       1h2m3s"}),
    testing::CaseName());

TEST(RequestLogLatencyCut, KeepsOneMinuteAndLessUnchanged) {
  EXPECT_EQ(logLatency(850), 850);
  EXPECT_EQ(logLatency(59'999'999'999), 59'999'999'999);
  EXPECT_EQ(logLatency(60'000'000'000), 60'000'000'000);
  // Above a minute the fraction is dropped, not rounded: 60.999999999 s gives 60 s, not 61 s.
  EXPECT_EQ(logLatency(60'999'999'999), 60'000'000'000);
  EXPECT_EQ(logLatency(3'723'400'000'000), 3'723'000'000'000);
}

struct PathCase {
  std::string name;
  std::string path;
  std::string rawQuery;
  std::string shown;
};

class RequestLogPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(RequestLogPath, QuotesThePathWithItsRawQuery) {
  LogEntry entry = checkEntry();
  entry.path = GetParam().path;
  entry.rawQuery = GetParam().rawQuery;
  const std::string line = formatLogEntry(entry, false);
  // Only the end of the line is compared. GET is filled to 7 characters, and two blanks follow
  // before the opening quote.
  const std::string tail = "| GET      " + GetParam().shown + "\n";
  // Both sizes are unsigned, so the subtraction below would wrap around on a line shorter than the
  // tail.
  ASSERT_GE(line.size(), tail.size());
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
}

// The expected texts are raw strings, so each backslash in them is a real character of the log
// line. A line feed in the path comes out as a backslash and an n, which keeps the entry on one
// line. The query is shown as received: %22 is not decoded into a quote.
INSTANTIATE_TEST_SUITE_P(
    , RequestLogPath,
    ::testing::Values(PathCase{"QuoteIsEscaped", "/avatars/a\"b", "", R"("/avatars/a\"b")"},
                      PathCase{"BackslashIsEscaped", "/avatars/a\\b", "", R"("/avatars/a\\b")"},
                      PathCase{"ControlBytesAreEscaped", "/a\nb\x1b", "", R"("/a\nb\x1b")"},
                      PathCase{"RawQueryFollowsTheMark", "/check", "a=1&b=%22",
                               R"("/check?a=1&b=%22")"},
                      PathCase{"NoQueryNoMark", "/check", "", R"("/check")"},
                      PathCase{"EmptyPath", "", "", R"("")"}),
    testing::CaseName());

TEST(RequestLogLine, AlignsTheClientAddressIn15CharactersWithoutCutting) {
  // At 38 characters this is wider than the field of 15, so it is written whole and pushes the
  // rest of the line to the right.
  const std::string longAddress = "2001:db8:1234:5678:9abc:def0:1234:5678";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"::1", "            ::1"}, {"", std::string(15, ' ')}, {longAddress, longAddress}};
  for (const auto& [client, field] : cases) {
    LogEntry entry = checkEntry();
    entry.client = client;
    EXPECT_EQ(formatLogEntry(entry, false),
              "[VOSTREND] 2023/11/07 - 09:05:03 | 200 |    1.234567ms | " + field +
                  " | GET      \"/check\"\n")
        << "client '" << client << "'";
  }
}

struct ColourCase {
  std::string name;
  int status;
  std::string method;
  // Both sequences are given without the escape byte, which the test puts in front.
  std::string statusSequence;
  std::string methodSequence;
};

class RequestLogColour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(RequestLogColour, ColoursStatusByClassAndMethodExactly) {
  LogEntry entry = checkEntry();
  entry.status = GetParam().status;
  entry.method = GetParam().method;
  std::string method = GetParam().method;
  // resize would also cut, but the longest method in the table, OPTIONS, has exactly 7 letters, so
  // it only pads.
  method.resize(7, ' ');
  char status[8];
  // Status 0 becomes two blanks and a 0, so the column keeps its three characters.
  std::snprintf(status, sizeof status, "%3d", GetParam().status);
  EXPECT_EQ(formatLogEntry(entry, true),
            "[VOSTREND] 2023/11/07 - 09:05:03 |" + kEsc + GetParam().statusSequence + " " + status +
                " " + kReset + "|    1.234567ms |       127.0.0.1 |" + kEsc +
                GetParam().methodSequence + " " + method + " " + kReset + " \"/check\"\n");

  // The same entry without colours must hold no escape byte, and the blanks are back outside the
  // status.
  const std::string plain = formatLogEntry(entry, false);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
  EXPECT_NE(plain.find(std::string("| ") + status + " |"), std::string::npos) << plain;
}

// The cases sit at the edges of the status classes: 299 still has the colour of 200, and 499 that
// of 404. 199 and 0 fall in no class of their own and share the colour of 500. Methods match by
// exact case, so "get" and "Head" get the reset sequence where a colour would stand.
INSTANTIATE_TEST_SUITE_P(
    , RequestLogColour,
    ::testing::Values(ColourCase{"SuccessAndGet", 200, "GET", "[97;42m", "[97;44m"},
                      ColourCase{"LastSuccessAndPost", 299, "POST", "[97;42m", "[97;46m"},
                      ColourCase{"RedirectAndPut", 301, "PUT", "[90;47m", "[90;43m"},
                      ColourCase{"ClientErrorAndHead", 404, "HEAD", "[90;43m", "[97;45m"},
                      ColourCase{"LastClientErrorAndDelete", 499, "DELETE", "[90;43m", "[97;41m"},
                      ColourCase{"ServerErrorAndPatch", 500, "PATCH", "[97;41m", "[97;42m"},
                      ColourCase{"InformationalAndOptions", 199, "OPTIONS", "[97;41m", "[90;47m"},
                      ColourCase{"NoStatusAndLowerCaseMethod", 0, "get", "[97;41m", "[0m"},
                      ColourCase{"MixedCaseMethodIsNoMethod", 404, "Head", "[90;43m", "[0m"}),
    testing::CaseName());

TEST(RequestLogLine, WritesALongMethodWholeBeforeTheClosingBlanks) {
  LogEntry entry = checkEntry();
  // Eight letters, one more than the column holds. The name is not cut and the blanks after it
  // remain; with no colour of its own it is wrapped in reset sequences.
  entry.method = "PROPFIND";
  const std::string plain = formatLogEntry(entry, false);
  EXPECT_NE(plain.find("127.0.0.1 | PROPFIND  \"/check\"\n"), std::string::npos) << plain;
  const std::string coloured = formatLogEntry(entry, true);
  EXPECT_NE(coloured.find("127.0.0.1 |" + kReset + " PROPFIND " + kReset + " \"/check\"\n"),
            std::string::npos)
      << coloured;
}

TEST(RequestLogErrors, NumbersErrorLinesInOrderWithAtLeastTwoDigits) {
  LogEntry entry = checkEntry();
  const std::string line = formatLogEntry(entry, false);
  ASSERT_EQ(line.back(), '\n');
  // Without errors the only line feed is the last byte.
  EXPECT_EQ(line.find('\n'), line.size() - 1);

  // Unlike the path, error texts are written as they are: quotes and backslashes gain no escape.
  entry.errors = {{"first \"quoted\" \\ text"}, {"second"}};
  EXPECT_EQ(formatLogEntry(entry, false),
            line + "Error #01: first \"quoted\" \\ text\nError #02: second\n");

  entry.errors.clear();
  // A hundred errors cross both changes of width, from #09 to #10 and from #99 to #100. Colours
  // are on here, yet the error lines carry no sequences.
  for (int i = 1; i <= 100; ++i) entry.errors.push_back({"e" + std::to_string(i)});
  const std::string text = formatLogEntry(entry, true);
  EXPECT_NE(text.find("\nError #09: e9\nError #10: e10\n"), std::string::npos);
  const std::string last = "\nError #99: e99\nError #100: e100\n";
  ASSERT_GE(text.size(), last.size());
  EXPECT_EQ(text.substr(text.size() - last.size()), last);
}

// A descriptor pair closed at the end of the test.
struct Fds {
  // -1 marks a descriptor that was not opened, and the destructor skips it. A failed ASSERT
  // returns from the test early, and the destructor then still closes what was opened so far.
  int a = -1;
  int b = -1;
  ~Fds() {
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
  }
};

TEST(RequestLogColourDecision, NeedsATerminalAndATermOtherThanDumb) {
  Fds pty;
  // a is the master side of a pseudo terminal and b the slave. The slave can be opened only after
  // grantpt and unlockpt. O_NOCTTY keeps it from becoming the controlling terminal of the test
  // process.
  pty.a = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(pty.a, 0);
  ASSERT_EQ(::grantpt(pty.a), 0);
  ASSERT_EQ(::unlockpt(pty.a), 0);
  pty.b = ::open(::ptsname(pty.a), O_RDWR | O_NOCTTY);
  ASSERT_GE(pty.b, 0);
  // Only the exact value "dumb" turns colour off on a terminal. A missing or empty TERM, another
  // case or a trailing blank leaves it on.
  EXPECT_FALSE(decideColour("dumb", pty.b));
  EXPECT_TRUE(decideColour(nullptr, pty.b));
  EXPECT_TRUE(decideColour("", pty.b));
  EXPECT_TRUE(decideColour("xterm-256color", pty.b));
  EXPECT_TRUE(decideColour("Dumb", pty.b));
  EXPECT_TRUE(decideColour("dumb ", pty.b));

  Fds pipe;
  int ends[2];
  // The local variable hides the function's name, hence the leading colons.
  ASSERT_EQ(::pipe(ends), 0);
  pipe.a = ends[0];
  pipe.b = ends[1];
  EXPECT_FALSE(decideColour("xterm", pipe.b));
  EXPECT_FALSE(decideColour(nullptr, pipe.b));

  // mkstemp writes the chosen name over the X characters, so this has to be a writable array.
  char path[] = "/tmp/request_log_colour_XXXXXX";
  Fds file;
  file.a = ::mkstemp(path);
  ASSERT_GE(file.a, 0);
  ::unlink(path);
  EXPECT_FALSE(decideColour(nullptr, file.a));
  // An invalid descriptor counts as no terminal.
  EXPECT_FALSE(decideColour(nullptr, -1));
}

// Sets an environment variable for its lifetime.
class EnvOverride {
 public:
  EnvOverride(const char* name, const char* value) : name_(name) {
    // Copied before setenv runs, because that call may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~EnvOverride() {
    // A variable that was not set before is removed again instead of being left with an empty
    // value.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; a literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(RequestLogHandler, LogsWhatTheChainLeftInOneTextOnStandardOutput) {
  http::Request request;
  request.method = "GET";
  request.path = "/avatars/a\"b";
  request.rawQuery = "x=%41";
  request.peer = "[::ffff:10.0.0.7]:40000";
  request.clientIp = "10.0.0.7";
  request.headers = {{"X-Forwarded-For", "1.2.3.4"}};
  testing::FakeResponse response;
  Context ctx(request, response);

  std::string text;
  {
    EnvOverride term("TERM", "xterm");  // a pipe is no terminal, whatever TERM says
    testing::ConsoleCapture capture(STDOUT_FILENO);
    ASSERT_TRUE(capture.ok());
    // The inner handler runs within the logger's turn. The status and the errors it leaves must
    // appear in the line, so the logger reads them after the chain.
    const HandlerChain chain = {makeRequestLogger(), Handler{"inner", [&response](Context& c) {
                                                               // What the logger shows was taken
                                                               // before the chain ran.
                                                               c.request().path = "/changed";
                                                               c.request().rawQuery.clear();
                                                               response.forceStatus(418);
                                                               c.attachError("first");
                                                               c.attachError("second");
                                                             }}};
    EXPECT_EQ(chain.front().name, "requestLogger");
    ctx.start(&chain, {});
    ctx.proceed();
    // Read inside the block, since the capture ends with it.
    text = capture.finish();
  }

  // Only the time stamp and the latency vary: check their shapes, the rest byte for byte.
  const std::string stamp = "dddd/dd/dd - dd:dd:dd";
  const std::size_t stampAt = kLogLabel.size();
  ASSERT_GT(text.size(), stampAt + stamp.size()) << text;
  EXPECT_EQ(text.substr(0, stampAt), kLogLabel);
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    const char c = text[stampAt + i];
    EXPECT_TRUE(stamp[i] == 'd' ? (c >= '0' && c <= '9') : c == stamp[i]) << text;
  }
  const std::string head = " | 418 | ";
  const std::string rest =
      " |        10.0.0.7 | GET      \"/avatars/a\\\"b?x=%41\"\nError #01: first\nError #02: "
      "second\n";
  // The latency has no fixed length, so it is taken as what remains between the known head and the
  // known rest.
  const std::size_t latencyAt = stampAt + stamp.size() + head.size();
  ASSERT_GT(text.size(), latencyAt + rest.size()) << text;
  EXPECT_EQ(text.substr(stampAt + stamp.size(), head.size()), head);
  EXPECT_EQ(text.substr(text.size() - rest.size()), rest);
  const std::string latency = text.substr(latencyAt, text.size() - rest.size() - latencyAt);
  // Counted in bytes: a latency in microseconds has 14 because of the micro sign.
  ASSERT_GE(latency.size(), 13u) << text;
  // The field is aligned to the right, so its padding comes first and the unit last.
  EXPECT_NE(latency.back(), ' ') << text;
  EXPECT_NE(latency.find('s'), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  // The logger itself writes nothing to the response and does not abort the chain.
  EXPECT_EQ(response.body, "");
  EXPECT_EQ(response.status(), 418);
  EXPECT_FALSE(ctx.isAborted());
}

}  // namespace
}  // namespace vostrend::web
