/*
 * Checks that the console writers deliver text whole, unchanged and unmixed, and that a stream
 * whose reader is gone ends the process by SIGPIPE. The first tests capture a standard stream,
 * write, and compare what finish() returns. The death tests run writeToGoneReader in a child
 * process, because the expected result is the end of that process.
 */
#include "base/console.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/console_capture.hpp"

namespace vostrend::base {
namespace {

using testing::ConsoleCapture;

TEST(ConsoleTest, LargeTextArrivesWhole) {
  std::string text;
  for (int i = 0; text.size() < 3 * 1024 * 1024; ++i) text += "line " + std::to_string(i) + "\n";
  ConsoleCapture capture(STDOUT_FILENO);
  writeStdout(text);
  EXPECT_EQ(capture.finish(), text);
}

TEST(ConsoleTest, StandardErrorGetsTheTextUnchanged) {
  ConsoleCapture capture(STDERR_FILENO);
  writeStderr("no newline");
  writeStderr("");
  writeStderr(" and more\n");
  EXPECT_EQ(capture.finish(), "no newline and more\n");
}

TEST(ConsoleTest, ConcurrentTextsNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr std::size_t kSize = 200 * 1024;  // far beyond the pipe's atomic size
  ConsoleCapture capture(STDOUT_FILENO);
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int round = 0; round < 3; ++round)
        writeStdout(std::string(kSize, static_cast<char>('a' + t)));
    });
  }
  for (auto& w : writers) w.join();
  const std::string out = capture.finish();
  ASSERT_EQ(out.size(), kThreads * 3 * kSize);
  // Each writer repeats a letter of its own, so every block of kSize bytes must consist of its
  // first character alone. One foreign byte means two texts were mixed.
  for (std::size_t block = 0; block < out.size(); block += kSize) {
    EXPECT_EQ(out.compare(block, kSize, std::string(kSize, out[block])), 0) << "block at " << block;
  }
}

// The child gets a pipe without a reader on the stream; the statement must end it by SIGPIPE.
void writeToGoneReader(int fd, bool blockSigpipe) {
  // With the signal ignored, a write to the broken pipe would merely fail with EPIPE, so the
  // writers must do more than rely on the default action.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
  // A blocked signal would stay pending instead of killing the process, which makes this the
  // harder case.
  if (blockSigpipe) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigprocmask(SIG_BLOCK, &set, nullptr);
  }
  int pipeFds[2];
  // Any normal exit, 10 here or 0 at the end, fails the expectation, which accepts only death by
  // SIGPIPE.
  if (::pipe(pipeFds) != 0) ::_exit(10);
  ::close(pipeFds[0]);
  ::dup2(pipeFds[1], fd);
  if (fd == STDOUT_FILENO) {
    writeStdout("Running on 0.0.0.0:9030\n");
  } else {
    writeStderr("2023/11/07 09:05:03 message\n");
  }
  ::_exit(0);
}

class ConsoleDeathTest : public ::testing::Test {
 protected:
  // This style starts the test program afresh for the child instead of only forking, so the child
  // does not depend on threads of the parent.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ConsoleDeathTest, GoneReaderOfStandardOutputKillsBySigpipeEvenWhenIgnored) {
  EXPECT_EXIT(writeToGoneReader(STDOUT_FILENO, false), ::testing::KilledBySignal(SIGPIPE), "");
}

TEST_F(ConsoleDeathTest, GoneReaderOfStandardErrorKillsBySigpipeEvenWhenIgnored) {
  EXPECT_EXIT(writeToGoneReader(STDERR_FILENO, false), ::testing::KilledBySignal(SIGPIPE), "");
}

TEST_F(ConsoleDeathTest, GoneReaderKillsBySigpipeEvenWhenBlocked) {
  EXPECT_EXIT(writeToGoneReader(STDOUT_FILENO, true), ::testing::KilledBySignal(SIGPIPE), "");
}

}  // namespace
}  // namespace vostrend::base
