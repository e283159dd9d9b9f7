#include "base/file_read.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace vostrend::base {
namespace {

// A pipe stands in for a file whose content differs from the size reported earlier: it
// delivers in pieces and ends when the writer closes.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    ::close(fds[0]);
    // -1 marks a write end that is already closed; closing it again could hit a descriptor that
    // has since reused the number.
    if (fds[1] >= 0) ::close(fds[1]);
  }
  void writeAndClose(const std::string& data) {
    ASSERT_EQ(::write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

TEST(ReadUntilFullTest, ShrunkContentEndsAtTheEndOfTheFile) {
  Pipe p;
  p.writeAndClose("0123456789");
  std::vector<char> buffer(20, '#');
  ReadResult r = readUntilFull(p.fds[0], buffer);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.filled, 10u);
  EXPECT_EQ(std::string(buffer.data(), r.filled), "0123456789");
}

TEST(ReadUntilFullTest, GrownContentIsReadOnlyUpToTheReportedSize) {
  Pipe p;
  p.writeAndClose("0123456789");
  std::vector<char> buffer(4);
  ReadResult r = readUntilFull(p.fds[0], buffer);
  EXPECT_EQ(r.filled, 4u);
  EXPECT_EQ(std::string(buffer.data(), 4), "0123");
  char rest[16];
  // 10 bytes were written and 4 taken, so exactly 6 must remain in the pipe.
  EXPECT_EQ(::read(p.fds[0], rest, sizeof rest), 6);  // nothing beyond the buffer was taken
}

TEST(ReadUntilFullTest, ShortReadsAreJoinedInOrder) {
  Pipe p;
  std::thread writer([&] {
    for (char c = 'a'; c <= 'e'; ++c) {
      std::string piece(3, c);
      ASSERT_EQ(::write(p.fds[1], piece.data(), 3), 3);
      // The pauses make single reads return fewer than the 15 bytes wanted, so the result is right
      // only if reading goes on after each piece.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(p.fds[1]);
    p.fds[1] = -1;
  });
  std::vector<char> buffer(15);
  ReadResult r = readUntilFull(p.fds[0], buffer);
  writer.join();
  EXPECT_EQ(r.filled, 15u);
  EXPECT_EQ(std::string(buffer.data(), 15), "aaabbbcccdddeee");
}

// Whether thread `tid` of this process sits in read(2) on `fd` right now.
bool blockedInRead(pid_t tid, int fd) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  std::string firstArgument;
  if (!(file >> number >> firstArgument)) return false;
  return number == SYS_read && std::stol(firstArgument, nullptr, 16) == fd;
}

std::atomic<int> interruptions{0};

TEST(ReadUntilFullTest, AnInterruptedReadIsRepeated) {
  if (!std::ifstream("/proc/self/syscall")) GTEST_SKIP() << "no /proc/PID/syscall to see a read";
  struct sigaction action {
  }, previous{};
  action.sa_handler = [](int) { interruptions.fetch_add(1); };
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the blocked read fails with EINTR
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  interruptions = 0;
  Pipe p;
  const pid_t reader = static_cast<pid_t>(::syscall(SYS_gettid));
  const pthread_t readerThread = ::pthread_self();
  std::string failure;
  std::atomic<bool> returned{false};
  // The signal goes to the reading thread only once it is seen waiting in the read, so it
  // cannot come early and leave the read uninterrupted; then the read must be waited in again.
  std::thread writer([&] {
    const auto waitFor = [&returned](auto condition) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!condition()) {
        if (returned || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return true;
    };
    if (!waitFor([&] { return blockedInRead(reader, p.fds[0]); })) {
      failure = "the reader was never seen waiting in read";
    } else {
      ::pthread_kill(readerThread, SIGUSR1);
      if (!waitFor([&] { return interruptions.load() == 1 && blockedInRead(reader, p.fds[0]); })) {
        failure = "the read was not waited in again after the signal";
      }
    }
    // Written in any case, so that a failing read still returns.
    EXPECT_EQ(::write(p.fds[1], "late", 4), 4);
    ::close(p.fds[1]);
    p.fds[1] = -1;
  });
  std::vector<char> buffer(8);
  ReadResult r = readUntilFull(p.fds[0], buffer);
  returned = true;
  writer.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(interruptions.load(), 1);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(std::string(buffer.data(), r.filled), "late");
}

TEST(ReadUntilFullTest, AFailedReadReportsItsError) {
  // A directory can be opened for reading, but read() on it fails with EISDIR, which gives a
  // dependable error.
  int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  std::vector<char> buffer(8);
  ReadResult r = readUntilFull(dir, buffer);
  ::close(dir);
  EXPECT_EQ(r.error, EISDIR);
}

}  // namespace
}  // namespace vostrend::base
