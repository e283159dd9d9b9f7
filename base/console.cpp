#include "base/console.hpp"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace vostrend::base {
namespace {

// One lock per stream, held for the whole of one text. Standard output carries a line per
// request from every worker and each write(2) is short, so a thread that finds the lock taken
// spins a little before it sleeps: far cheaper under load than sleeping at once.
pthread_mutex_t stdoutMutex = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
pthread_mutex_t stderrMutex = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;

class StreamLock {
 public:
  explicit StreamLock(pthread_mutex_t& mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
  ~StreamLock() { pthread_mutex_unlock(&mutex_); }
  StreamLock(const StreamLock&) = delete;
  StreamLock& operator=(const StreamLock&) = delete;

 private:
  pthread_mutex_t& mutex_;
};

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
  StreamLock lock(stdoutMutex);
  writeAll(STDOUT_FILENO, text);
}

void writeStderr(std::string_view text) {
  StreamLock lock(stderrMutex);
  writeAll(STDERR_FILENO, text);
}

void exitOutOfMemory() {
  writeStderr("fatal error: out of memory\n");
  std::_Exit(2);
}

}  // namespace vostrend::base
