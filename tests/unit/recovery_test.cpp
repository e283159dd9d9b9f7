/*
 * Checks what the recovery handler prints and answers when a later handler in the chain panics.
 * The request dump is tested first by itself, then whole chains run against a fake response while
 * the console is captured. runChain gathers the effects of one run in an Outcome, and listingAfter
 * splits a report into its expected head and the stack listing. Times are masked before comparing.
 * Ordinary panics, broken connections, foreign exceptions and exhausted memory take different
 * paths, and the last test checks that reports from two threads do not mix.
 */
#include "web/recovery.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <barrier>
#include <cerrno>
#include <map>
#include <memory>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/request.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/console_capture.hpp"
#include "tests/support/fake_response.hpp"
#include "tests/support/mode_fixture.hpp"
#include "web/context.hpp"
#include "web/mode.hpp"
#include "web/panic.hpp"

namespace vostrend::web {
namespace {

using testing::ConsoleCapture;
using testing::FakeResponse;

// Two newlines and the terminal sequence for red text open a report. The last test also relies on
// this to find where one report ends and the next begins.
constexpr std::string_view kPrefix = "\n\n\x1b[31m";
constexpr std::string_view kResetLine = "\x1b[0m\n";
constexpr const char* kPanicText = "something went wrong";

// Must stay on one line and out of line: a test looks for this function's name, its line number
// and the end of its source text in the listing.
[[gnu::noinline]] void panickingHandler(Context&) { raisePanic(kPanicText); }
// Has to follow the handler directly, since the number is derived from this line's own position.
constexpr int kPanickingLine = __LINE__ - 1;

// Replaces both time layouts, the one with a dash between date and time and the logger's one
// without. Neither pattern matches the other layout, so the order of the two steps does not
// matter, and a test can still tell which layout stood where.
std::string maskTimes(std::string text) {
  text = std::regex_replace(text, std::regex(R"(\d{4}/\d{2}/\d{2} - \d{2}:\d{2}:\d{2})"),
                            "DATE - TIME");
  return std::regex_replace(text, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )"),
                            "DATE TIME ");
}

// The host is passed apart from the headers because the dump takes its Host line from
// request.host. A case can thus leave either of them out or let them differ.
http::Request makeRequest(std::string method, std::string target, std::string host,
                          std::vector<http::Header> headers, int minor = 1) {
  http::Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  request.versionMinor = minor;
  request.host = std::move(host);
  request.headers = std::move(headers);
  return request;
}

// Holds Authorization twice and X-Authorization once, to show that masking covers repeated headers
// and goes by the whole name.
http::Request credentialRequest() {
  return makeRequest("GET", "/avatars/7?size=big", "example.com",
                     {{"Host", "example.com"},
                      {"Authorization", "Basic c2VjcmV0"},
                      {"Cookie", "session=abc"},
                      {"X-Authorization", "visible"},
                      {"Proxy-Authorization", "Basic cHJveHk="},
                      {"Authorization", "Bearer second"},
                      {"Accept", "*/*"}});
}

// Host comes first and the rest is sorted by name. Both Authorization lines survive as separate
// lines with their values replaced, so the dump shows that credentials were sent but not what they
// were.
constexpr std::string_view kCredentialDump =
    "GET /avatars/7?size=big HTTP/1.1\r\n"
    "Host: example.com\r\n"
    "Accept: */*\r\n"
    "Authorization: *\r\n"
    "Authorization: *\r\n"
    "Cookie: *\r\n"
    "Proxy-Authorization: *\r\n"
    "X-Authorization: visible\r\n"
    "\r\n";

struct DumpCase {
  std::string name;
  http::Request request;
  std::string expected;
};

class RecoveryDumpTest : public ::testing::TestWithParam<DumpCase> {};

TEST_P(RecoveryDumpTest, ShowsTheHeadSortedAndMasked) {
  EXPECT_EQ(maskedRequestDump(GetParam().request), GetParam().expected);
}

// The codings are set by hand because no framing check runs here. The dump writes them after Host,
// joined by a bare comma, where the header itself has "gzip, chunked". Trailer is left out.
DumpCase chunkedCase() {
  http::Request request = makeRequest("POST", "/upload", "h:8080",
                                      {{"Host", "h:8080"},
                                       {"Transfer-Encoding", "gzip, chunked"},
                                       {"Trailer", "X-Sum"},
                                       {"Content-Type", "text/plain"}});
  request.transferEncodings = {"gzip", "chunked"};
  return {"Chunked", request,
          "POST /upload HTTP/1.1\r\nHost: h:8080\r\nTransfer-Encoding: gzip,chunked\r\n"
          "Content-Type: text/plain\r\n\r\n"};
}

INSTANTIATE_TEST_SUITE_P(
    , RecoveryDumpTest,
    ::testing::Values(
        DumpCase{"Credentials", credentialRequest(), std::string(kCredentialDump)}, chunkedCase(),
        DumpCase{"Http10WithoutHost", makeRequest("GET", "/check", "", {{"Accept", "*/*"}}, 0),
                 "GET /check HTTP/1.0\r\nAccept: */*\r\n\r\n"},
        DumpCase{"AbsoluteForm",
                 makeRequest("GET", "http://example.com/check", "example.com",
                             {{"Host", "other.example"}}),
                 "GET http://example.com/check HTTP/1.1\r\n\r\n"},
        DumpCase{"AbsoluteFormSecure",
                 makeRequest("GET", "https://example.com/check", "example.com", {}),
                 "GET https://example.com/check HTTP/1.1\r\n\r\n"},
        DumpCase{"SchemeComparedCaseSensitively",
                 makeRequest("GET", "HTTP://example.com/", "example.com", {}),
                 "GET HTTP://example.com/ HTTP/1.1\r\nHost: example.com\r\n\r\n"},
        DumpCase{"StableSortCleanValuesAndInvalidNames",
                 makeRequest("DELETE", "/a%20b", "h",
                             {{"X-B", "one"},
                              {"X-A", " \tfolded\r\nvalue \r\n"},
                              {"Bad Name", "dropped"},
                              {"", "dropped"},
                              {"X-B", "two"},
                              {"x-lower", "kept"},
                              {"Accept-Encoding", "gzip"},
                              {"Accept", ""}}),
                 "DELETE /a%20b HTTP/1.1\r\nHost: h\r\nAccept: \r\nAccept-Encoding: gzip\r\n"
                 "X-A: folded  value\r\nX-B: one\r\nX-B: two\r\nX-Lower: kept\r\n\r\n"},
        DumpCase{
            "OnlyExactNamesMasked",
            makeRequest("GET", "/", "", {{"Cookie2", "a"}, {"Set-Cookie", "b"}, {"Cookie", ""}}),
            "GET / HTTP/1.1\r\nCookie: *\r\nCookie2: a\r\nSet-Cookie: b\r\n\r\n"}),
    testing::CaseName());

// What one request through {recovery, handler, later} left behind.
struct Outcome {
  std::string err;
  std::string out;
  int status = 0;
  // Whether the response head has been passed on, which is separate from a status merely being
  // set.
  bool handedOver = false;
  std::string body;
  bool aborted = false;
  // Set by the handler after the tested one, so it tells whether the chain went on.
  bool laterRan = false;
  std::vector<std::string> errors;
};

// Runs the request through recovery, the given handler and a marker handler. Everything a test
// needs is copied into the Outcome, as the response and the context end with this function.
Outcome runChain(http::Request request, HandlerFunc handler) {
  FakeResponse response;
  Context ctx(request, response);
  Outcome outcome;
  // The context is given a pointer to the chain, so the chain has to live until proceed returns.
  // The marker writes to outcome by reference, which is sound for the same reason.
  const HandlerChain chain{makeRecovery(), Handler{"handler", std::move(handler)},
                           Handler{"later", [&](Context&) { outcome.laterRan = true; }}};
  ctx.start(&chain, {});
  {
    // The captures get a scope of their own around the run, which keeps later test messages out of
    // the captured text.
    ConsoleCapture out(STDOUT_FILENO);
    ConsoleCapture err(STDERR_FILENO);
    ctx.proceed();
    outcome.err = err.finish();
    outcome.out = out.finish();
  }
  outcome.status = response.status();
  outcome.handedOver = response.headHandedOver();
  outcome.body = response.body;
  outcome.aborted = ctx.isAborted();
  for (const auto& error : ctx.errors()) outcome.errors.push_back(error.message);
  return outcome;
}

// {recovery, handler} with the console left as it is.
void runRecovered(HandlerFunc handler) {
  // Captures nothing itself: the memory test needs stderr to reach the parent process, and the
  // thread test holds one capture around all its runs.
  http::Request request = credentialRequest();
  FakeResponse response;
  Context ctx(request, response);
  const HandlerChain chain{makeRecovery(), Handler{"handler", std::move(handler)}};
  ctx.start(&chain, {});
  ctx.proceed();
}

// The listing lines after `header`, checked to end with the reset sequence on its own line.
std::string listingAfter(const std::string& report, std::string_view header) {
  if (!report.starts_with(header)) {
    ADD_FAILURE() << "report does not start as expected:\n" << report;
    // An empty listing lets the caller carry on; the failure is already recorded.
    return {};
  }
  std::string rest = report.substr(header.size());
  EXPECT_TRUE(rest.ends_with(kResetLine)) << rest;
  // The checks above do not stop the function, so the text may be shorter than the reset line.
  // Taking the smaller size keeps the subtraction from wrapping below zero.
  rest.resize(rest.size() - std::min(rest.size(), kResetLine.size()));
  EXPECT_TRUE(rest.empty() || rest.ends_with('\n')) << "reset not alone on its line";
  return rest;
}

// Starts in debug mode; tests may change it, and the mode before is put back.
class RecoveryTest : public testing::ModeRestoringTest {
 protected:
  void SetUp() override {
    ModeRestoringTest::SetUp();
    setMode(Mode::debug);
  }
};

TEST_F(RecoveryTest, DebugPanicIsReportedWithDumpAndListingAndAnsweredWith500) {
  const Outcome outcome = runChain(credentialRequest(), panickingHandler);

  // Two times are expected, the logger's stamp and then the report's own with a dash. The dump
  // already ends with an empty line, and one more newline separates it from the panic text.
  const std::string header = std::string(kPrefix) +
                             "DATE TIME [Recovery] DATE - TIME panic recovered:\n" +
                             std::string(kCredentialDump) + "\n" + kPanicText + "\n";
  const std::string listing = listingAfter(maskTimes(outcome.err), header);
  // The listing starts at the raise in the handler, not inside the panic machinery.
  const std::string firstLine =
      std::string(__FILE__) + ":" + std::to_string(kPanickingLine) + " (0x";
  EXPECT_TRUE(listing.starts_with(firstLine)) << listing;
  // A listing entry takes two lines, the position and then a tab with the function and its source
  // text. If there is no newline, npos + 1 wraps to 0 and the whole listing is used, so the check
  // fails instead of throwing.
  const std::string secondLine = listing.substr(listing.find('\n') + 1);
  const std::string secondLineText = secondLine.substr(0, secondLine.find('\n'));
  EXPECT_TRUE(secondLineText.starts_with("\tpanickingHandler: ")) << listing;
  EXPECT_TRUE(secondLineText.ends_with("raisePanic(kPanicText); }")) << listing;

  // The answer is a bare 500 with its head already passed on and no body. The panic is not added
  // to the context's errors, unlike a broken connection.
  EXPECT_EQ(outcome.status, 500);
  EXPECT_TRUE(outcome.handedOver);
  EXPECT_EQ(outcome.body, "");
  EXPECT_TRUE(outcome.aborted);
  EXPECT_FALSE(outcome.laterRan);
  EXPECT_TRUE(outcome.errors.empty());
  EXPECT_EQ(outcome.out, "");
}

TEST_F(RecoveryTest, ReleaseAndTestModesLeaveTheDumpOut) {
  // Outside debug mode the panic text follows the headline directly, but the listing stays.
  for (const Mode m : {Mode::release, Mode::test}) {
    setMode(m);
    const Outcome outcome = runChain(credentialRequest(), panickingHandler);
    const std::string header = std::string(kPrefix) +
                               "DATE TIME [Recovery] DATE - TIME panic recovered:\n" + kPanicText +
                               "\n";
    const std::string listing = listingAfter(maskTimes(outcome.err), header);
    EXPECT_TRUE(listing.starts_with(std::string(__FILE__) + ":")) << listing;
    EXPECT_EQ(outcome.status, 500);
    EXPECT_TRUE(outcome.aborted);
  }
}

// Puts a wrapper between the network error and the system call, so recovery has to search the
// causes. The text is built from the outside in and ends with "send: write: broken pipe".
void brokenPipeHandler(Context&) {
  raisePanic(std::make_shared<NetOpError>(
      "write", "tcp", "127.0.0.1:9030", "127.0.0.1:5000",
      std::make_shared<WrappedError>("send", std::make_shared<SyscallError>("write", EPIPE))));
}

TEST_F(RecoveryTest, BrokenConnectionIsReportedWithoutListingAndOnlyAttached) {
  const std::string text = "write tcp 127.0.0.1:9030->127.0.0.1:5000: send: write: broken pipe";
  // Both modes expect the same output: here the dump is printed in release mode too, which differs
  // from an ordinary panic.
  for (const Mode m : {Mode::debug, Mode::release}) {
    setMode(m);
    const Outcome outcome = runChain(credentialRequest(), brokenPipeHandler);
    EXPECT_EQ(maskTimes(outcome.err), std::string(kPrefix) + "DATE TIME " + text + "\n" +
                                          std::string(kCredentialDump) + std::string(kResetLine));
    // 200 is the untouched initial status. No answer is attempted, as the peer is gone; the error
    // is only attached and the chain stopped.
    EXPECT_EQ(outcome.status, 200);
    EXPECT_FALSE(outcome.handedOver);
    EXPECT_EQ(outcome.body, "");
    EXPECT_EQ(outcome.errors, std::vector<std::string>{text});
    EXPECT_TRUE(outcome.aborted);
    EXPECT_FALSE(outcome.laterRan);
  }
}

TEST_F(RecoveryTest, PanicAfterBodyWasWrittenKeepsStatusAndBody) {
  // Writing the body fixes the head at 201, so the later attempt to answer with 500 cannot change
  // it. It leaves only a warning on stdout, while the panic report goes to stderr as usual.
  const Outcome outcome = runChain(credentialRequest(), [](Context& ctx) {
    ctx.writer().setStatus(201);
    (void)ctx.writer().write("partial");
    raisePanic("late failure");
  });
  EXPECT_EQ(outcome.status, 201);
  EXPECT_EQ(outcome.body, "partial");
  EXPECT_NE(outcome.err.find("\nlate failure\n"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.out.find("Wanted to override status code 201 with 500"), std::string::npos)
      << outcome.out;
  EXPECT_TRUE(outcome.aborted);
}

TEST_F(RecoveryTest, OtherExceptionsAreOrdinaryPanicsListedFromTheGuard) {
  // The keys are also the texts expected in the reports. A thrown int carries no text and gets a
  // fixed one. std::bad_array_new_length derives from std::bad_alloc but is expected to be
  // recovered, while a plain std::bad_alloc ends the process.
  const std::map<std::string, HandlerFunc> cases = {
      {"disk on fire", [](Context&) { throw std::runtime_error("disk on fire"); }},
      {"unknown exception", [](Context&) { throw 42; }},
      {"std::bad_array_new_length", [](Context&) { throw std::bad_array_new_length(); }},
  };
  for (const auto& [text, handler] : cases) {
    const Outcome outcome = runChain(credentialRequest(), handler);
    const std::string header = std::string(kPrefix) +
                               "DATE TIME [Recovery] DATE - TIME panic recovered:\n" +
                               std::string(kCredentialDump) + "\n" + text + "\n";
    const std::string listing = listingAfter(maskTimes(outcome.err), header);
    const std::string firstLine = listing.substr(0, listing.find('\n'));
    // Such an exception records no stack when it is thrown, and the handler's frames are gone once
    // it is caught. The listing can therefore only begin at the place in recovery that caught it.
    EXPECT_NE(firstLine.find("web/recovery.cpp:"), std::string::npos) << listing;
    EXPECT_EQ(outcome.status, 500);
    EXPECT_TRUE(outcome.handedOver);
    EXPECT_FALSE(outcome.laterRan);
  }
}

TEST_F(RecoveryTest, ExhaustedMemoryEndsTheProcess) {
  // The pattern is anchored at both ends, so the message must be all that the child prints: no
  // report, dump or listing.
  EXPECT_EXIT(runRecovered([](Context&) { throw std::bad_alloc(); }), ::testing::ExitedWithCode(2),
              "^fatal error: out of memory\n$");
}

TEST_F(RecoveryTest, ChainWithoutPanicRunsOnUntouched) {
  const Outcome outcome =
      runChain(credentialRequest(), [](Context& ctx) { ctx.writer().setStatus(204); });
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 204);
  // Setting a status alone does not pass the head on, so recovery leaves a chain without a panic
  // as it found it.
  EXPECT_FALSE(outcome.handedOver);
  EXPECT_FALSE(outcome.aborted);
  EXPECT_TRUE(outcome.laterRan);
}

TEST_F(RecoveryTest, SimultaneousPanicsGiveWholeReportsOneAfterAnother) {
  constexpr int kThreads = 2;
  constexpr int kRounds = 10;
  std::string err;
  {
    // One capture serves all threads, because redirecting stderr affects the whole process.
    ConsoleCapture capture(STDERR_FILENO);
    // Releases the threads together so that their reports are likely to overlap.
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is captured by value, since the loop changes t while earlier threads may
      // still be starting.
      threads.emplace_back([&start, t] {
        const std::string text = "panic of thread " + std::to_string(t);
        start.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round) {
          runRecovered([&](Context&) { raisePanic(text); });
        }
      });
    }
    // All threads must have ended before the capture is finished, or late reports would be missing
    // from it.
    for (auto& thread : threads) thread.join();
    err = capture.finish();
  }

  std::map<std::string, int> seen;
  std::size_t reports = 0;
  // Cuts the output at the opening sequences. A report runs from one of them to the next or to the
  // end of the text, and bytes that belong to no report fail the first assertion.
  for (std::size_t at = 0; at < err.size();) {
    ASSERT_EQ(err.compare(at, kPrefix.size(), kPrefix), 0) << "at byte " << at;
    std::size_t next = err.find(kPrefix, at + kPrefix.size());
    if (next == std::string::npos) next = err.size();
    const std::string report = err.substr(at, next - at);
    ++reports;
    EXPECT_TRUE(report.ends_with(std::string("\n") + std::string(kResetLine))) << report;
    const auto label = report.find("[Recovery] ");
    EXPECT_NE(label, std::string::npos);
    // A second label within one piece would mean that another thread wrote into the middle of this
    // report.
    EXPECT_EQ(report.find("[Recovery] ", label + 1), std::string::npos) << report;
    // The dump ends with CR LF CR LF and a further newline precedes the panic text. Those are five
    // characters, hence the offset of 5 to reach "panic of thread".
    const auto textAt = report.find("\r\n\r\n\npanic of thread ");
    ASSERT_NE(textAt, std::string::npos) << report;
    const auto textEnd = report.find('\n', textAt + 5);
    ++seen[report.substr(textAt + 5, textEnd - textAt - 5)];
    at = next;
  }
  // Two threads with ten rounds make 20 reports, and the counts by text show that none was lost or
  // credited to the other thread.
  EXPECT_EQ(reports, static_cast<std::size_t>(kThreads * kRounds));
  EXPECT_EQ(seen, (std::map<std::string, int>{{"panic of thread 0", kRounds},
                                              {"panic of thread 1", kRounds}}));
}

}  // namespace
}  // namespace vostrend::web
