/*
 * Runs a service binary as a child process and watches it from outside. The Service constructor
 * prepares environment and output channels, then forks and executes. Tests afterwards poll: output
 * comes from files or a pseudo-terminal, while memory, descriptors and connections come from
 * /proc, which ties this to Linux. running() reaps the child and records its status, and both
 * waitUntilAccepting() and waitExit() go through it. The socket, directory and file helpers serve
 * the tests and Service alike.
 */
#include "tests/support/process.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace vostrend::testing {

// Binding with port 0 makes the kernel pick a free port, which getsockname() reads back. The
// socket is closed before returning, so the port is not reserved.
std::uint16_t freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("bind for a free port failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

namespace {

// A socket of the family of `host` (an IPv4 or IPv6 literal) with its address in `addr`.
int socketFor(const std::string& host, std::uint16_t port, sockaddr_storage& addr, socklen_t& len) {
  addr = {};
  if (host.find(':') != std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    ::inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &a->sin_addr);
    len = sizeof *a;
  }
  return ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// A socket bound to host:port (not listening), or -1.
int boundSocket(const std::string& host, std::uint16_t port) {
  sockaddr_storage addr;
  socklen_t len;
  int fd = socketFor(host, port, addr, len);
  // Lets the bind succeed while old connections of the port linger in TIME_WAIT; a socket
  // listening there still makes it fail.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool canBind(const std::string& host, std::uint16_t port) {
  int fd = boundSocket(host, port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool canConnect(const std::string& host, std::uint16_t port) {
  sockaddr_storage addr;
  socklen_t len;
  int fd = socketFor(host, port, addr, len);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::close(fd);
  return rc == 0;
}

// Port 0 leaves the port to the kernel, so the result depends on the address and not on a port
// being taken.
bool ipv6LoopbackUsable() { return canBind("::1", 0); }

PortHolder::PortHolder(const std::string& host, std::uint16_t port) : fd_(boundSocket(host, port)) {
  if (fd_ < 0 || ::listen(fd_, 16) != 0) throw std::runtime_error("cannot hold the port");
}

PortHolder::~PortHolder() { ::close(fd_); }

TempDir::TempDir() {
  // mkdtemp() writes the final name over the X's, so this must be a writable array.
  char tmpl[] = "/tmp/vostrend-test.XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave unreadable directories behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator enters a directory on the next increment, so rights added now let it descend.
    // is_directory() follows links; without the symlink test, permissions outside the tree would
    // change.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened gives an empty string. Polling relies on this before the child has
// created its output files, and rssKiB() once the process is gone.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string serviceBinary() {
#ifdef VOSTREND_API_BINARY
  return VOSTREND_API_BINARY;
#else
  throw std::runtime_error("service binary unknown");
#endif
}

Service::Service(const TempDir& dir, ServiceOptions options, std::string binary) {
  if (binary.empty()) binary = serviceBinary();
  outPath_ = dir.file(".stdout");
  errPath_ = dir.file(".stderr");

  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  // Erased before the options are applied, so a PORT in the test's own environment never reaches
  // the service, while one in options.env does.
  for (const char* name : {"HOST", "PORT", "VOSTREND_MODE", "TERM", "TZ"}) env.erase(name);
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  // envp points into the strings of entries, so it is filled only once entries is complete:
  // growing the vector could move the strings and leave dangling pointers.
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int ptySlave = -1;
  if (options.stdoutOnPty) {
    ptyMaster_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (ptyMaster_ < 0 || ::grantpt(ptyMaster_) != 0 || ::unlockpt(ptyMaster_) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    ptySlave = ::open(::ptsname(ptyMaster_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios attrs{};
    ::tcgetattr(ptySlave, &attrs);
    ::cfmakeraw(&attrs);  // no output processing: a line feed stays a line feed
    ::tcsetattr(ptySlave, TCSANOW, &attrs);
  }
  int pipeFds[2] = {-1, -1};
  if (options.stdoutToClosedPipe) {
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    ::close(pipeFds[0]);  // gone before the service can write a byte
  }

  // Whatever needs allocation is prepared before the fork. Other threads of the test do not exist
  // in the child, and a lock one of them held, such as the allocator's, would stay locked there.
  std::string workdir = dir.path();
  std::vector<int> ignored = options.ignoredSignals;
  std::optional<mode_t> mask = options.umask;
  const int givenOut = options.stdoutFd;
  const std::vector<int> closed = options.closedFds;
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The first choice that applies wins: a descriptor from the test, the pseudo-terminal, the
    // broken pipe, else the capture file.
    int out = givenOut >= 0     ? givenOut
              : ptySlave >= 0   ? ptySlave
              : pipeFds[1] >= 0 ? pipeFds[1]
                                : ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // Has to follow the dup2() calls, which would open these descriptors again.
    for (int fd : closed) ::close(fd);
    // _exit() skips exit handlers and stdio buffers copied from the test. A failed chdir or execve
    // shows up in waitExit() as exit code 127.
    if (::chdir(workdir.c_str()) != 0) ::_exit(127);
    // Ignored signals stay ignored across execve, and so does the umask, which is set after the
    // capture files were created and leaves their mode alone.
    for (int sig : ignored) ::signal(sig, SIG_IGN);
    if (mask) ::umask(*mask);
    char* argv[] = {binary.data(), nullptr};
    ::execve(binary.c_str(), argv, envp.data());
    ::_exit(127);
  }
  // The parent's copy would keep the terminal open after the service has ended.
  if (ptySlave >= 0) ::close(ptySlave);
  if (pipeFds[1] >= 0) ::close(pipeFds[1]);
}

Service::~Service() {
  // An unreaped child keeps its pid even when dead, so the kill cannot hit an unrelated process.
  // The waitpid() then leaves no zombie.
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (ptyMaster_ >= 0) ::close(ptyMaster_);
}

// waitpid() yields an exit status only once, so it is kept in status_ and reaped_ answers later
// calls.
bool Service::running() {
  if (reaped_) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    status_ = status;
    return false;
  }
  return true;
}

bool Service::waitUntilAccepting(const std::string& host, std::uint16_t port, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    // Checked before connecting, so a service that dies at startup ends the wait at once instead
    // of using up the timeout.
    if (!running()) return false;
    if (canConnect(host, port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::optional<int> Service::waitExit(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    // The status is still encoded: exit code 1 arrives as 256, death by SIGKILL as 9. Use
    // WIFEXITED and its relatives.
    if (!running()) return status_;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

void Service::signal(int sig) {
  if (!reaped_) ::kill(pid_, sig);
}

void Service::drainPty() const {
  if (ptyMaster_ < 0) return;
  char buf[4096];
  while (true) {
    // A zero timeout takes what is there without waiting. A hangup with nothing left to read has
    // no POLLIN and ends the loop.
    pollfd p{ptyMaster_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
    ssize_t n = ::read(ptyMaster_, buf, sizeof buf);
    if (n <= 0) return;
    ptyText_.append(buf, static_cast<std::size_t>(n));
  }
}

std::string Service::stdoutText() const {
  // Bytes read from a terminal are gone from it, so they accumulate in ptyText_; the file is
  // simply read again from the start.
  if (ptyMaster_ >= 0) {
    drainPty();
    return ptyText_;
  }
  return readFile(outPath_);
}

std::string Service::stderrText() const { return readFile(errPath_); }

namespace {
template <typename Read>
bool waitFor(Read read, const std::string& needle, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    // Looks before checking the time, so text that arrives during the last sleep is still found.
    // Each look searches the whole output, so a needle written in two pieces matches too.
    if (read().find(needle) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
}  // namespace

bool Service::waitForStdout(const std::string& needle, int timeoutMs) {
  return waitFor([this] { return stdoutText(); }, needle, timeoutMs);
}

bool Service::waitForStderr(const std::string& needle, int timeoutMs) {
  return waitFor([this] { return stderrText(); }, needle, timeoutMs);
}

long Service::rssKiB() const {
  const std::string status = readFile("/proc/" + std::to_string(pid_) + "/status");
  const std::size_t at = status.find("VmRSS:");
  if (at == std::string::npos) return -1;
  // Skips the six characters of "VmRSS:"; strtol() passes over the blanks and stops at the unit,
  // so "VmRSS:   5120 kB" gives 5120.
  return std::strtol(status.c_str() + at + 6, nullptr, 10);
}

int Service::openFdCount() const {
  std::string dir = "/proc/" + std::to_string(pid_) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return -1;
  int count = 0;
  while (dirent* e = ::readdir(d)) {
    // Leaves out "." and "..".
    if (e->d_name[0] != '.') ++count;
  }
  ::closedir(d);
  return count;
}

int Service::openConnectionCount() const {
  const std::string proc = "/proc/" + std::to_string(pid_);
  // Inodes of the process's sockets, from the links "socket:[INODE]" of its descriptors.
  std::set<std::string> sockets;
  DIR* d = ::opendir((proc + "/fd").c_str());
  if (d == nullptr) return -1;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[64];
    const ssize_t n = ::readlink((proc + "/fd/" + e->d_name).c_str(), target, sizeof target);
    // readlink() adds no terminating null, so the length comes from n; a failed call gives an
    // empty view, which matches nothing.
    const std::string_view link(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (link.starts_with("socket:[") && link.ends_with("]")) {
      // Drops the 8 characters in front and the bracket behind: "socket:[12345]" has 14, so
      // substr(8, 5) gives "12345".
      sockets.emplace(link.substr(8, link.size() - 9));
    }
  }
  ::closedir(d);
  // Lines of the TCP tables: "sl local remote st tx:rx tr:when retrnsmt uid timeout inode ...",
  // st 0A for a listening socket.
  int connections = 0;
  // These tables cover the whole network namespace, not one process, hence the match by inode.
  // Sockets of other kinds, such as Unix ones, are not listed and do not count.
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    std::ifstream in(proc + table);
    std::string line;
    std::getline(in, line);  // the column titles
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      if (state != "0A" && sockets.count(inode) != 0) ++connections;
    }
  }
  return connections;
}

}  // namespace vostrend::testing
