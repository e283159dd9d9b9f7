#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "tests/e2e/service_fixture.hpp"

namespace vostrend::testing {
namespace {

const char kDebugStart[] =
    "[VOSTREND-debug] [WARNING] Creating the engine with the request logger and the panic "
    "recovery attached.\n\n"
    "[VOSTREND-debug] [WARNING] Running in debug mode. Switch to release mode in production.\n"
    " - using the environment:\texport VOSTREND_MODE=release\n"
    " - using code:\tvostrend::web::setMode(vostrend::web::Mode::release)\n\n"
    "[VOSTREND-debug] GET    /avatars/:id              --> getAvatar (3 handlers)\n"
    "[VOSTREND-debug] GET    /check                    --> check (3 handlers)\n";

int exitCode(std::optional<int> status) {
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// Starts the service with HOST/PORT/mode as given and waits for it to end by itself.
struct Finished {
  TempDir dir;
  std::string out, err;
  int code = -1;
  Finished(ServiceOptions options) {
    Service s(dir, std::move(options));
    code = exitCode(s.waitExit(15000));
    out = s.stdoutText();
    err = s.stderrText();
  }
};

TEST(StartupTest, DefaultsListenOnTheWildcardPort9030) {
  if (!canBind("0.0.0.0", 9030)) GTEST_SKIP() << "port 9030 is taken here";
  // Unset, and set to the empty text, alike.
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty);
    TempDir dir;
    ServiceOptions options;
    if (empty) options.env = {{"HOST", ""}, {"PORT", ""}, {"VOSTREND_MODE", ""}};
    Service s(dir, options);
    ASSERT_TRUE(s.waitUntilAccepting("127.0.0.1", 9030));
    if (ipv6LoopbackUsable()) {
      EXPECT_TRUE(s.waitUntilAccepting("::1", 9030));  // one dual-stack socket
    }
    EXPECT_EQ(s.stdoutText(), std::string(kDebugStart) + "Running on 0.0.0.0:9030\n" +
                                  "[VOSTREND-debug] Listening and serving HTTP on 0.0.0.0:9030\n");
    EXPECT_EQ(s.stderrText(), "");
    s.signal(SIGKILL);
    s.waitExit();
  }
}

TEST(StartupTest, PortTakenInEachMode) {
  std::uint16_t port = freePort();
  PortHolder holder("127.0.0.1", port);
  const std::string address = "127.0.0.1:" + std::to_string(port);
  for (const char* mode : {"debug", "", "release", "test"}) {
    SCOPED_TRACE(mode);
    Finished f(
        {.env = {{"HOST", "127.0.0.1"}, {"PORT", std::to_string(port)}, {"VOSTREND_MODE", mode}}});
    EXPECT_EQ(f.code, 0);
    const std::string bindError = "listen tcp " + address + ": bind: address already in use";
    if (std::string(mode) == "debug" || std::string(mode).empty()) {
      EXPECT_EQ(f.out, std::string(kDebugStart) + "Running on " + address +
                           "\n[VOSTREND-debug] Listening and serving HTTP on " + address + "\n");
      EXPECT_EQ(f.err, "[VOSTREND-debug] [ERROR] " + bindError + "\n");
    } else {
      EXPECT_EQ(f.out, "Running on " + address + "\n");
      EXPECT_EQ(f.err, "");
    }
  }
}

TEST(StartupTest, ListenFailuresEndWithStatusZero) {
  struct Case {
    std::string host, port, line, error;
  };
  const Case cases[] = {
      {" localhost ", "9030", "Running on  localhost :9030",
       "listen tcp: lookup  localhost : no such host"},
      {"::1", "9030", "Running on ::1:9030",
       "listen tcp: address ::1:9030: too many colons in address"},
      {"127.0.0.1", "-1", "Running on 127.0.0.1:-1", "listen tcp: address -1: invalid port"},
      {"127.0.0.1", "65536", "Running on 127.0.0.1:65536",
       "listen tcp: address 65536: invalid port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + ":" + c.port);
    Finished f({.env = {{"HOST", c.host}, {"PORT", c.port}, {"VOSTREND_MODE", "debug"}}});
    EXPECT_EQ(f.code, 0);
    EXPECT_NE(f.out.find(c.line + "\n"), std::string::npos) << f.out;
    EXPECT_EQ(f.err, "[VOSTREND-debug] [ERROR] " + c.error + "\n");
  }
}

TEST(StartupTest, HostAndPortForms) {
  std::uint16_t port = freePort();
  struct Case {
    std::string host, portText, connectHost;
    std::uint16_t connectPort;
    std::string refusedHost;  // must not accept there
  };
  const Case cases[] = {
      {"[::1]", std::to_string(port), "::1", port, "127.0.0.1"},
      {"localhost", std::to_string(port), "127.0.0.1", port, "::1"},
      {"127.0.0.1", "+" + std::to_string(port), "127.0.0.1", port, ""},
      {"127.0.0.1", "0" + std::to_string(port), "127.0.0.1", port, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + ":" + c.portText);
    const bool needsIpv6 = c.connectHost == "::1" || c.refusedHost == "::1";
    if (needsIpv6 && !ipv6LoopbackUsable()) continue;
    TempDir dir;
    Service s(dir, {.env = {{"HOST", c.host}, {"PORT", c.portText}, {"VOSTREND_MODE", "release"}}});
    ASSERT_TRUE(s.waitUntilAccepting(c.connectHost, c.connectPort));
    EXPECT_EQ(s.stdoutText(), "Running on " + c.host + ":" + c.portText + "\n");
    if (!c.refusedHost.empty()) {
      EXPECT_FALSE(canConnect(c.refusedHost, c.connectPort));
    }
  }
}

TEST(StartupTest, PortZeroAndServiceNames) {
  TempDir dir;
  Service zero(dir, {.env = {{"HOST", "127.0.0.1"}, {"PORT", "0"}, {"VOSTREND_MODE", "debug"}}});
  ASSERT_TRUE(zero.waitForStdout("Listening and serving HTTP on 127.0.0.1:0\n"));
  EXPECT_TRUE(zero.running());
  // "http" is port 80: as root it binds, otherwise permission is denied; either way the text says
  // the port part unchanged and the name was understood.
  Finished http({.env = {{"HOST", "192.0.2.1"}, {"PORT", "http"}, {"VOSTREND_MODE", "debug"}}});
  EXPECT_EQ(http.err,
            "[VOSTREND-debug] [ERROR] listen tcp 192.0.2.1:80: bind: cannot assign "
            "requested address\n");
}

TEST(StartupTest, UnknownModesStopBeforeAnyOutput) {
  for (const char* mode : {"Debug", " release", "prod"}) {
    SCOPED_TRACE(mode);
    const std::uint16_t port = freePort();
    Finished f(
        {.env = {{"HOST", "127.0.0.1"}, {"VOSTREND_MODE", mode}, {"PORT", std::to_string(port)}}});
    EXPECT_EQ(f.code, 2);
    EXPECT_FALSE(canConnect("127.0.0.1", port));
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(f.err.rfind("panic: ", 0), 0u) << f.err;
    std::string firstLine = f.err.substr(0, f.err.find('\n'));
    EXPECT_NE(firstLine.find(std::string(mode)), std::string::npos);
    EXPECT_NE(firstLine.find("debug, release, test"), std::string::npos);
    EXPECT_NE(f.err.find("\n\n"), std::string::npos);
  }
}

TEST(StartupTest, ReleaseAndTestModesWriteOnlyTheStartupLine) {
  for (const char* mode : {"release", "test"}) {
    RunningService s(mode);
    ASSERT_TRUE(s.accepting);
    EXPECT_EQ(s.service->stdoutText(), "Running on 127.0.0.1:" + std::to_string(s.port) + "\n");
    EXPECT_EQ(s.service->stderrText(), "");
  }
}

TEST(SignalTest, TerminationAndInterrupt) {
  {
    RunningService s("release", {.ignoredSignals = {SIGTERM}});
    ASSERT_TRUE(s.accepting);
    s.service->signal(SIGTERM);
    auto st = s.service->waitExit();
    ASSERT_TRUE(st);
    EXPECT_TRUE(WIFSIGNALED(*st) && WTERMSIG(*st) == SIGTERM);
    EXPECT_EQ(s.service->stderrText(), "");
  }
  {
    RunningService s("release", {.ignoredSignals = {SIGINT}});
    ASSERT_TRUE(s.accepting);
    s.service->signal(SIGINT);
    s.service->signal(SIGUSR1);
    s.service->signal(SIGUSR2);
    s.service->signal(SIGALRM);
    EXPECT_FALSE(s.service->waitExit(300));
    EXPECT_NE(s.get("/check").find("200 OK"), std::string::npos);
  }
  {
    RunningService s("release");
    ASSERT_TRUE(s.accepting);
    s.service->signal(SIGINT);
    auto st = s.service->waitExit();
    ASSERT_TRUE(st);
    EXPECT_TRUE(WIFSIGNALED(*st) && WTERMSIG(*st) == SIGINT);
  }
}

TEST(SignalTest, QuitWritesADumpAndExitsTwo) {
  RunningService s("release", {.ignoredSignals = {SIGQUIT}});
  ASSERT_TRUE(s.accepting);
  s.service->signal(SIGQUIT);
  EXPECT_EQ(exitCode(s.service->waitExit()), 2);
  EXPECT_EQ(s.service->stderrText().rfind("SIGQUIT: quit\n", 0), 0u) << s.service->stderrText();
}

TEST(SignalTest, StdoutWithoutAReaderEndsTheProcessBySigpipe) {
  for (const char* mode : {"debug", "release"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    std::uint16_t port = freePort();
    Service s(
        dir,
        {.env = {{"HOST", "127.0.0.1"}, {"PORT", std::to_string(port)}, {"VOSTREND_MODE", mode}},
         .stdoutToClosedPipe = true,
         .ignoredSignals = {SIGPIPE}});
    auto st = s.waitExit();
    ASSERT_TRUE(st);
    EXPECT_TRUE(WIFSIGNALED(*st) && WTERMSIG(*st) == SIGPIPE);
    EXPECT_FALSE(canConnect("127.0.0.1", port));
  }
}

}  // namespace
}  // namespace vostrend::testing
