#include "base/console.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <mutex>
#include <string>

namespace vostrend::base {
namespace {

std::mutex stderrMutex;

// Standard output carries a line per request from every worker. Rather than wait while another
// thread is inside write(2), a thread hands its text to that writer, which writes it, whole and
// in order, right after its own; the lock guards only the hand-over.
// A reader that stops reading must slow the writers down, not fill memory.
constexpr std::size_t kMaxPending = 1 << 20;

struct CombiningStream {
  std::mutex mutex;
  std::condition_variable taken;  // the writer took the pending texts
  bool writing = false;
  std::string pending;
};
CombiningStream stdoutStream;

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

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) dieByBrokenPipe();
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void writeStdout(std::string_view text) {
  CombiningStream& stream = stdoutStream;
  std::unique_lock lock(stream.mutex);
  if (stream.writing) {
    stream.taken.wait(lock, [&] { return !stream.writing || stream.pending.size() < kMaxPending; });
  }
  if (stream.writing) {
    stream.pending.append(text);
    return;
  }
  stream.writing = true;
  lock.unlock();
  writeAll(STDOUT_FILENO, text);
  std::string batch;
  lock.lock();
  while (!stream.pending.empty()) {
    batch.swap(stream.pending);
    stream.taken.notify_all();
    lock.unlock();
    writeAll(STDOUT_FILENO, batch);
    batch.clear();
    lock.lock();
  }
  stream.writing = false;
  stream.taken.notify_all();
}

// Standard error stays strictly synchronous: a panic report must be out before the request's
// log line goes to standard output.
void writeStderr(std::string_view text) {
  std::lock_guard lock(stderrMutex);
  writeAll(STDERR_FILENO, text);
}

}  // namespace vostrend::base
