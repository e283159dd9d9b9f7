/*
 * Starts a child process for each case, installs the signal policy in it, sends it one signal and
 * judges the policy by how the child ends. Death by the signal means the default action applied,
 * exit code 2 with text on standard error means a dump was written, and exit code 7 means the
 * signal had no effect. The child can also ignore the signal before the policy is installed, as a
 * parent process might have arranged. The dispositions of the test runner itself are not touched.
 */
#include "base/signals.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

namespace vostrend::base {
namespace {

void setDisposition(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

// Runs in the death-test child: optionally ignore `signal` first, install the policy, send it.
void sendAfterInstall(int signal, bool ignoreFirst) {
  // This must come before the policy is installed, because the policy's choice for some signals
  // depends on the disposition it finds.
  if (ignoreFirst) setDisposition(signal, SIG_IGN);
  installSignalPolicy();
  ::kill(::getpid(), signal);
  ::_exit(7);  // the signal had no effect
}

class SignalsDeathTest : public ::testing::Test {
 protected:
  // In this style the child runs the test binary afresh up to the death test instead of carrying
  // on from a bare fork, so it does not depend on threads of the parent.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SignalsDeathTest, SigtermKillsEvenWhenIgnoredAtStart) {
  // An inherited ignore is overridden for SIGTERM, so the process can still be stopped this way.
  EXPECT_EXIT(sendAfterInstall(SIGTERM, true), ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EXIT(sendAfterInstall(SIGTERM, false), ::testing::KilledBySignal(SIGTERM), "");
}

TEST_F(SignalsDeathTest, SigintAndSighupKillUnlessIgnoredAtStart) {
  EXPECT_EXIT(sendAfterInstall(SIGINT, false), ::testing::KilledBySignal(SIGINT), "");
  EXPECT_EXIT(sendAfterInstall(SIGHUP, false), ::testing::KilledBySignal(SIGHUP), "");
  // For these two an inherited ignore is respected, which is what nohup relies on for SIGHUP.
  EXPECT_EXIT(sendAfterInstall(SIGINT, true), ::testing::ExitedWithCode(7), "");
  EXPECT_EXIT(sendAfterInstall(SIGHUP, true), ::testing::ExitedWithCode(7), "");
}

TEST_F(SignalsDeathTest, SigquitWritesADumpAndExitsTwo) {
  // The pattern is matched against standard error. Its final dot asks for at least one more
  // character after the first line, so the heading alone would not pass.
  EXPECT_EXIT(sendAfterInstall(SIGQUIT, false), ::testing::ExitedWithCode(2), "^SIGQUIT: quit\n.");
  EXPECT_EXIT(sendAfterInstall(SIGQUIT, true), ::testing::ExitedWithCode(2), "^SIGQUIT: quit\n.");
}

// The signals come from kill and not from a real fault, so no instruction is at fault. SIGBUS is
// tried with an earlier ignore, which makes no difference to the dump.
TEST_F(SignalsDeathTest, FaultSignalsSentFromOutsideWriteADumpAndExitTwo) {
  EXPECT_EXIT(sendAfterInstall(SIGSEGV, false), ::testing::ExitedWithCode(2),
              "^SIGSEGV: segmentation violation\n.");
  EXPECT_EXIT(sendAfterInstall(SIGABRT, false), ::testing::ExitedWithCode(2), "^SIGABRT: abort\n.");
  EXPECT_EXIT(sendAfterInstall(SIGBUS, true), ::testing::ExitedWithCode(2),
              "^SIGBUS: bus error\n.");
  EXPECT_EXIT(sendAfterInstall(SIGFPE, false), ::testing::ExitedWithCode(2),
              "^SIGFPE: floating-point exception\n.");
  EXPECT_EXIT(sendAfterInstall(SIGILL, false), ::testing::ExitedWithCode(2),
              "^SIGILL: illegal instruction\n.");
  EXPECT_EXIT(sendAfterInstall(SIGTRAP, false), ::testing::ExitedWithCode(2),
              "^SIGTRAP: trace/breakpoint trap\n.");
  EXPECT_EXIT(sendAfterInstall(SIGSTKFLT, false), ::testing::ExitedWithCode(2),
              "^SIGSTKFLT: stack fault\n.");
  EXPECT_EXIT(sendAfterInstall(SIGSYS, false), ::testing::ExitedWithCode(2),
              "^SIGSYS: bad system call\n.");
}

TEST_F(SignalsDeathTest, OtherSignalsHaveNoEffect) {
  // The default action of these would end the process, so reaching exit code 7 shows that the
  // policy replaced it.
  for (int signal :
       {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO, SIGPWR, SIGPIPE}) {
    EXPECT_EXIT(sendAfterInstall(signal, false), ::testing::ExitedWithCode(7), "")
        << strsignal(signal);
  }
  // The first and last real-time signals stand for the whole range; they too would end the process
  // by default.
  EXPECT_EXIT(sendAfterInstall(SIGRTMIN, false), ::testing::ExitedWithCode(7), "");
  EXPECT_EXIT(sendAfterInstall(SIGRTMAX, false), ::testing::ExitedWithCode(7), "");
}

TEST_F(SignalsDeathTest, JobControlSignalsKeepTheirAction) {
  // Ignored before, still ignored after: SIGTSTP would otherwise stop the child.
  EXPECT_EXIT(sendAfterInstall(SIGTSTP, true), ::testing::ExitedWithCode(7), "");
  EXPECT_EXIT(sendAfterInstall(SIGTTIN, true), ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace vostrend::base
