#include "base/console.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>

namespace vostrend::base {
namespace {

std::mutex stdoutMutex;
std::mutex stderrMutex;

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

void writeWhole(int fd, std::mutex& mutex, std::string_view text) {
  std::lock_guard lock(mutex);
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

void writeStdout(std::string_view text) { writeWhole(STDOUT_FILENO, stdoutMutex, text); }

void writeStderr(std::string_view text) { writeWhole(STDERR_FILENO, stderrMutex, text); }

}  // namespace vostrend::base
