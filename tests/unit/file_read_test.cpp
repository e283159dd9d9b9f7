/*
 * Checks that readUntilFull() fills a buffer from a descriptor until it is full, the data ends or
 * a read fails. Most tests feed it through a pipe, where closing the write end plays the end of
 * the file, and then compare the filled count, the bytes and the error.
 */
#include "base/file_read.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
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

TEST(ReadUntilFullTest, AnInterruptedReadIsRepeated) {
  struct sigaction action {
  }, previous{};
  // An empty handler is needed: the default action would kill the process, and an ignored signal
  // would not interrupt the read.
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the blocked read fails with EINTR
  ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
  Pipe p;
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(::write(p.fds[1], "late", 4), 4);
    ::close(p.fds[1]);
    p.fds[1] = -1;
  });
  itimerval timer{};
  // 20 ms is well before the writer's 100 ms, so no data is there yet when the signal comes.
  timer.it_value.tv_usec = 20000;  // fires while the read waits
  ::setitimer(ITIMER_REAL, &timer, nullptr);
  std::vector<char> buffer(8);
  ReadResult r = readUntilFull(p.fds[0], buffer);
  writer.join();
  ::sigaction(SIGALRM, &previous, nullptr);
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
