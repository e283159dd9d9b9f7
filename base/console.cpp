#include "base/console.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>

#include "base/task_waiter.hpp"

namespace vostrend::base {
namespace {

// Descriptors 0, 1 and 2 that are closed at start are opened onto /dev/null before anything
// else can open a descriptor: otherwise the listening socket or an internal descriptor takes
// number 1 or 2, and console texts are written into it.
__attribute__((constructor(101))) void openClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // open takes the lowest free number, which is fd itself; anything else is not ours to keep.
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

// The reader of a console stream has gone: die by SIGPIPE whatever its disposition was.
void dieByBrokenPipe() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGPIPE);
}

// A writer without a TaskWaiter (a plain thread) waits by blocking its thread.
void blockUntilWritable(int fd) {
  pollfd p{fd, POLLOUT, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

// Where a plain thread sleeps until it is handed its turn.
struct ThreadTurn {
  std::mutex mutex;
  std::condition_variable woken;
  bool granted = false;

  void wait() {
    std::unique_lock lock(mutex);
    woken.wait(lock, [this] { return granted; });
    granted = false;
  }
  void wake() {
    std::lock_guard lock(mutex);
    granted = true;
    woken.notify_one();
  }
};

// What a stream's descriptor is, found at its first text. A regular file, and /dev/null, takes
// each write whole, and the kernel already serialises the writes to one open file (its offset
// lock and the inode's), so writers go straight to it: a turn of ours would only add a second
// queue in front of the kernel's. Other files (a block device, say) never make a writer wait, so
// they are written without asking, one writer at a time; a socket is asked not to block on each
// send; anything else (a pipe, a terminal) is polled first and written in pieces it is sure to
// take at once.
enum class Kind { unknown, serialised, file, socket, pollable };

Kind kindOf(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return Kind::file;  // closed: the write fails, ignored
  if (S_ISSOCK(status.st_mode)) return Kind::socket;
  if (S_ISREG(status.st_mode)) return Kind::serialised;
  if (S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 3)) return Kind::serialised;
  if (S_ISBLK(status.st_mode)) return Kind::file;
  if (S_ISCHR(status.st_mode) && !::isatty(fd)) return Kind::file;
  return Kind::pollable;
}

constexpr auto kSpin = std::chrono::microseconds(20);

// One writer's place in the queue for a stream.
struct Turn {
  TaskWaiter* waiter;  // null for a plain thread, which waits on `thread`
  ThreadTurn* thread;
  Turn* next = nullptr;
};

class Stream {
 public:
  explicit Stream(int fd) : fd_(fd) {}

  void write(std::string_view text) {
    TaskWaiter* waiter = taskWaiter();
    Kind kind = kind_.load(std::memory_order_relaxed);
    if (kind == Kind::unknown) {
      kind = kindOf(fd_);
      kind_.store(kind, std::memory_order_relaxed);
    }
    if (kind == Kind::serialised) {
      writeAll(text, waiter);
      return;
    }
    takeTurn(waiter);
    writeAll(text, waiter);
    passTurn();
  }

 private:
  // The text being written is usually short (one write(2) of a line): spinning for a few
  // microseconds is far cheaper than suspending and being woken.
  void spinWhileBusy() const {
    if (!busy_.load(std::memory_order_relaxed)) return;
    const auto until = std::chrono::steady_clock::now() + kSpin;
    do {
      for (int i = 0; i < 32 && busy_.load(std::memory_order_relaxed); ++i) __builtin_ia32_pause();
    } while (busy_.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until);
  }

  void takeTurn(TaskWaiter* waiter) {
    ThreadTurn threadTurn;
    bool woken = false;
    while (true) {
      spinWhileBusy();
      std::unique_lock lock(mutex_);
      if (!busy_.load(std::memory_order_relaxed)) {
        busy_.store(true, std::memory_order_relaxed);
        return;
      }
      // Queued: a writer that was woken and lost the race again keeps its place at the front.
      Turn turn{waiter, &threadTurn};
      if (first_ == nullptr) {
        first_ = last_ = &turn;
      } else if (woken) {
        turn.next = first_;
        first_ = &turn;
      } else {
        last_->next = &turn;
        last_ = &turn;
      }
      lock.unlock();
      if (waiter != nullptr) {
        waiter->waitTurn();
      } else {
        threadTurn.wait();
      }
      woken = true;
    }
  }

  // The stream is free at once, even while the next writer is still being woken: a writer that
  // comes by meanwhile takes it, so a slow wake-up never holds the stream idle.
  void passTurn() {
    std::unique_lock lock(mutex_);
    busy_.store(false, std::memory_order_relaxed);
    Turn* next = first_;
    if (next == nullptr) return;
    first_ = next->next;
    if (first_ == nullptr) last_ = nullptr;
    // `next` lives on a stack that may go once woken.
    TaskWaiter* waiter = next->waiter;
    ThreadTurn* thread = next->thread;
    lock.unlock();
    if (waiter != nullptr) {
      waiter->wake();
    } else {
      thread->wake();
    }
  }

  // Writes one piece; the bytes taken, or -1 with errno.
  ssize_t writeSome(std::string_view text, Kind kind) {
    if (kind == Kind::socket) {
      const ssize_t sent = ::send(fd_, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent >= 0 || errno != ENOTSOCK) return sent;
      kind_.store(Kind::pollable, std::memory_order_relaxed);  // the descriptor was replaced since
      kind = Kind::pollable;
    }
    if (kind == Kind::pollable) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, 0) == 0) {
        errno = EAGAIN;
        return -1;
      }
      // A pipe that polls writable has room for PIPE_BUF bytes at least: no more is written at
      // once, so the write cannot block the thread.
      if (text.size() > PIPE_BUF && (p.revents & POLLOUT)) text = text.substr(0, PIPE_BUF);
    }
    return ::write(fd_, text.data(), text.size());
  }

  void writeAll(std::string_view text, TaskWaiter* waiter) {
    while (!text.empty()) {
      const ssize_t written = writeSome(text, kind_.load(std::memory_order_relaxed));
      if (written < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          if (waiter != nullptr) {
            waiter->waitWritable(fd_);
          } else {
            blockUntilWritable(fd_);
          }
          continue;
        }
        if (errno == EPIPE) dieByBrokenPipe();
        return;
      }
      text.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  const int fd_;
  // Settled at the first text; any writer may find it unknown and settle it the same way.
  std::atomic<Kind> kind_{Kind::unknown};
  std::atomic<bool> busy_{false};  // a writer holds the turn; changed under mutex_
  std::mutex mutex_;
  Turn* first_ = nullptr;  // writers waiting, in order
  Turn* last_ = nullptr;
};

Stream& stdoutStream() {
  static Stream stream(STDOUT_FILENO);
  return stream;
}

Stream& stderrStream() {
  static Stream stream(STDERR_FILENO);
  return stream;
}

}  // namespace

void writeStdout(std::string_view text) { stdoutStream().write(text); }

void writeStderr(std::string_view text) { stderrStream().write(text); }

void exitOutOfMemory() {
  writeStderr("fatal error: out of memory\n");
  std::_Exit(2);
}

}  // namespace vostrend::base
