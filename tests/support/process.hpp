#pragma once
// Starting the built service for end-to-end tests: a fresh temporary working directory, the
// environment given, standard output and standard error captured to files (or standard output
// on a pseudo-terminal), and the process ended by its pid.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vostrend::testing {

// A port that was free on 127.0.0.1 a moment ago.
std::uint16_t freePort();

// Whether a TCP socket could bind / connect to host:port right now (IPv4 or IPv6 literal).
bool canBind(const std::string& host, std::uint16_t port);
bool canConnect(const std::string& host, std::uint16_t port);
// Whether this machine has an IPv6 loopback to test with.
bool ipv6LoopbackUsable();

// A listening socket that keeps host:port taken while it lives.
class PortHolder {
 public:
  PortHolder(const std::string& host, std::uint16_t port);
  ~PortHolder();
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

 private:
  int fd_ = -1;
};

// A fresh directory under /tmp, removed with its contents by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

struct ServiceOptions {
  // Variables to set; a name mapped to nullopt is removed. HOST, PORT, VOSTREND_MODE, TERM and
  // TZ are removed unless given here.
  std::map<std::string, std::optional<std::string>> env;
  bool stdoutOnPty = false;         // standard output on a pseudo-terminal (output processing off)
  bool stdoutToClosedPipe = false;  // standard output a pipe whose reader is already gone
  std::vector<int> ignoredSignals;  // set to SIG_IGN before the service starts
  std::optional<mode_t> umask;      // the service's umask, else the test's own
  int stdoutFd = -1;                // a descriptor of the test's to hand over as standard output
  std::vector<int> closedFds;       // standard descriptors closed when the service starts
};

class Service {
 public:
  // Starts `binary` (the service by default) in `dir`.
  Service(const TempDir& dir, ServiceOptions options, std::string binary = "");
  ~Service();  // kills by pid if still running
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  pid_t pid() const { return pid_; }
  // Polls until a TCP connect to host:port succeeds, or the process ends, or the time is up.
  bool waitUntilAccepting(const std::string& host, std::uint16_t port, int timeoutMs = 10000);
  // Waits for the exit; the raw wait status, or nullopt on timeout.
  std::optional<int> waitExit(int timeoutMs = 10000);
  void signal(int sig);
  bool running();

  std::string stdoutText() const;  // everything written so far
  std::string stderrText() const;
  // Waits until the captured output holds `needle` (or the time is up).
  bool waitForStdout(const std::string& needle, int timeoutMs = 5000);
  bool waitForStderr(const std::string& needle, int timeoutMs = 5000);
  int openFdCount() const;  // entries of /proc/PID/fd, -1 when gone
  // TCP sockets of the process that are not listening: its connections, closing ones
  // included; -1 when gone.
  int openConnectionCount() const;
  long rssKiB() const;  // resident set size from /proc/PID/status, -1 when gone

 private:
  void drainPty() const;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string outPath_, errPath_;
  int ptyMaster_ = -1;
  mutable std::string ptyText_;
};

// The built service binary.
std::string serviceBinary();

}  // namespace vostrend::testing
