#include "base/console.hpp"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

namespace vostrend::base {
namespace {

std::mutex stderrMutex;

// Standard output carries a line per request from every worker. Texts that arrive while a
// thread is inside write(2) are queued and go out together in the next write, by whichever of
// their threads takes the stream next; each caller returns only once its own text is written,
// so a request's line is out before its answer is finished and nothing waits at exit.
struct GroupedStream {
  std::mutex mutex;
  std::condition_variable written;
  bool writing = false;
  std::string pending;
  std::uint64_t queued = 0;  // texts queued so far
  std::uint64_t done = 0;    // texts of the queue written so far
};
GroupedStream stdoutStream;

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

// A non-blocking descriptor (set so by whoever shares it) waits until it can take more.
void waitWritable(int fd) {
  pollfd p{fd, POLLOUT, 0};
  ::poll(&p, 1, -1);
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        waitWritable(fd);
        continue;
      }
      if (errno == EPIPE) dieByBrokenPipe();
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void writeStdout(std::string_view text) {
  GroupedStream& stream = stdoutStream;
  std::unique_lock lock(stream.mutex);
  if (!stream.writing && stream.pending.empty()) {
    stream.writing = true;
    lock.unlock();
    writeAll(STDOUT_FILENO, text);
    lock.lock();
    stream.writing = false;
    stream.written.notify_all();
    return;
  }
  stream.pending.append(text);
  const std::uint64_t ticket = ++stream.queued;
  while (stream.done < ticket) {
    if (stream.writing) {
      stream.written.wait(lock);
      continue;
    }
    // This thread writes the whole queue once, its own text among it, and no more.
    stream.writing = true;
    std::string batch;
    batch.swap(stream.pending);
    const std::uint64_t upTo = stream.queued;
    lock.unlock();
    writeAll(STDOUT_FILENO, batch);
    lock.lock();
    stream.done = upTo;
    stream.writing = false;
    stream.written.notify_all();
  }
}

// Standard error stays strictly synchronous: a panic report must be out before the request's
// log line goes to standard output.
void writeStderr(std::string_view text) {
  std::lock_guard lock(stderrMutex);
  writeAll(STDERR_FILENO, text);
}

void exitOutOfMemory() {
  writeStderr("fatal error: out of memory\n");
  std::_Exit(2);
}

}  // namespace vostrend::base
