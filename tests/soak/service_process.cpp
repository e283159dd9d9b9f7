/*
 * Sets up and supervises the process under test. A run makes a directory, fills it with
 * reproducible avatar files, picks a port, forks and execs the binary there, and polls until a
 * connection succeeds. ServiceProcess keeps the pid with two flags, owned and reaped, and these
 * decide whether the process may be signalled and waited for. An attached process is only probed,
 * while a started one is reaped once and its status kept for endText.
 */
#include "tests/soak/service_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/soak/request_mix.hpp"

namespace vostrend::testing {
namespace {

// Sizes on both sides of the 2048-byte buffer, plus a few large enough to need many writes.
constexpr std::size_t kAvatarSizes[] = {0, 1, 512, 2048, 2049, 16 << 10, 256 << 10, 1 << 20};

// Empty content still creates the file, since the loop is skipped but the open is not. The result
// of close counts too, because some write errors are reported only there.
bool writeWhole(const std::string& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    // A signal that interrupts the write before any byte went out is no failure, so the same part
    // is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && done == content.size();
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

// mkdtemp fills in the pattern in place, so it needs a writable array. On failure the path stays
// empty, which callers must check.
WorkDir::WorkDir() {
  char pattern[] = "/tmp/vostrend-soak-XXXXXX";
  if (::mkdtemp(pattern) != nullptr) path_ = pattern;
}

WorkDir::~WorkDir() {
  // Without the check for an empty path, a failed mkdtemp would lead to a removal that names no
  // directory.
  if (keep_ || path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

AvatarFiles writeAvatars(const std::string& dir, std::uint64_t seed, std::string& error) {
  const std::string avatars = dir + "/avatars";
  // An existing avatars directory is accepted, as an attached service may already have one.
  if (::mkdir(avatars.c_str(), 0755) != 0 && errno != EEXIST) {
    error = "mkdir " + avatars + ": " + std::strerror(errno);
    return {};
  }
  AvatarFiles files;
  Rng rng(seed);
  for (std::size_t size : kAvatarSizes) {
    std::string content(size, '\0');
    // One generator runs through all the files in order, so adding or reordering sizes changes the
    // bytes of the files after it.
    for (char& c : content) c = static_cast<char>(rng.next());
    const std::string name = "soak-" + std::to_string(size) + ".jpg";
    if (!writeWhole(avatars + "/" + name, content)) {
      error = "write " + avatars + "/" + name + ": " + std::strerror(errno);
      return {};
    }
    files.emplace(name, std::move(content));
  }
  return files;
}

void removeAvatars(const std::string& dir, const AvatarFiles& files) {
  for (const auto& [name, content] : files) ::unlink((dir + "/avatars/" + name).c_str());
}

int openDescriptors(pid_t pid) {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec);
  if (ec) return -1;
  int count = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return -1;
    ++count;
  }
  return count;
}

ServiceProcess ServiceProcess::start(const std::string& binary, const std::string& dir,
                                     std::uint16_t port) {
  const std::string portText = std::to_string(port);
  const std::string out = dir + "/stdout.txt";
  const std::string err = dir + "/stderr.txt";
  const pid_t pid = ::fork();
  // The parent returns at once and does not know yet whether the exec works. A failed fork gives
  // pid -1 and an object that owns nothing.
  if (pid != 0) return ServiceProcess(pid, pid > 0);
  // The child. The tool starts no thread before this, so ordinary calls are safe here.
  sigset_t none;
  // A signal mask survives exec, so one blocked here would stay blocked in the service and could
  // hold up SIGTERM.
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // A soak interrupted half-way must not leave the service behind.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Status 126 means the setup failed and 127 below that the exec did. _exit skips the parent's
  // exit handlers and buffered output, which the fork copied.
  if (outFd < 0 || errFd < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
  ::dup2(outFd, STDOUT_FILENO);
  ::dup2(errFd, STDERR_FILENO);
  ::close(outFd);
  ::close(errFd);
  ::setenv("HOST", "127.0.0.1", 1);
  ::setenv("PORT", portText.c_str(), 1);
  ::setenv("VOSTREND_MODE", "release", 1);
  char* const argv[] = {const_cast<char*>(binary.c_str()), nullptr};
  ::execv(binary.c_str(), argv);
  ::_exit(127);
}

ServiceProcess ServiceProcess::attach(pid_t pid) { return ServiceProcess(pid, false); }

ServiceProcess::ServiceProcess(ServiceProcess&& other) noexcept
    : pid_(other.pid_), owned_(other.owned_), reaped_(other.reaped_), status_(other.status_) {
  // The moved-from object must give up ownership, or its destructor would stop the process that
  // the new object now holds.
  other.owned_ = false;
  other.pid_ = -1;
}

ServiceProcess::~ServiceProcess() { stop(); }

bool ServiceProcess::running() {
  if (pid_ <= 0) return false;
  // Signal 0 delivers nothing and only tests that the pid exists. EPERM also means it exists,
  // under another user.
  if (!owned_) return ::kill(pid_, 0) == 0 || errno == EPERM;
  if (reaped_) return false;
  // This call also reaps: once the process has ended, its status is stored and the pid may be
  // reused, so reaped_ keeps later calls from touching it.
  const pid_t result = ::waitpid(pid_, &status_, WNOHANG);
  if (result == pid_) reaped_ = true;
  return result == 0;
}

void ServiceProcess::stop() {
  if (!owned_ || pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGTERM);
  // 100 rounds of 10 ms give the process about a second, and running() reaps it as soon as it
  // ends.
  for (int i = 0; i < 100 && running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (running()) {
    ::kill(pid_, SIGKILL);
    while (!reaped_ && ::waitpid(pid_, &status_, 0) == -1 && errno == EINTR) {
    }
    reaped_ = true;
  }
}

std::string ServiceProcess::endText() const {
  // Also empty for an attached process, which is not reaped here.
  if (!reaped_) return "";
  if (WIFEXITED(status_)) return "exit status " + std::to_string(WEXITSTATUS(status_));
  if (WIFSIGNALED(status_)) return "signal " + std::to_string(WTERMSIG(status_));
  return "ended";
}

std::uint16_t freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  // Port 0 lets the kernel choose, and getsockname then tells which one it took. The socket is
  // closed before the return so that the service can bind the port; 0 is returned on failure.
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

bool waitUntilAccepting(ServiceProcess& service, std::uint16_t port,
                        std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Checking the process as well ends the wait early when the service dies at startup, instead of
  // using up the limit.
  while (std::chrono::steady_clock::now() < deadline && service.running()) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const sockaddr_in addr = loopback(port);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (connected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace vostrend::testing
