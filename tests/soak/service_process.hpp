#pragma once
// The service under soak: a fresh working directory with its avatars, the built binary started
// there on a free loopback port (or an already running one attached by pid), its descriptor count
// read from /proc, and its end by pid. Every wait here is bounded.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "tests/soak/answer_rules.hpp"

namespace vostrend::testing {

// A directory under /tmp, removed with its contents at the end unless kept.
class WorkDir {
 public:
  WorkDir();
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  const std::string& path() const { return path_; }
  void keep() { keep_ = true; }

 private:
  std::string path_;
  bool keep_ = false;
};

// Writes avatars of assorted sizes (random bytes from `seed`) into dir/avatars, creating it.
// Returns the files by name, or an error text in `error`.
AvatarFiles writeAvatars(const std::string& dir, std::uint64_t seed, std::string& error);
// Removes the files writeAvatars wrote.
void removeAvatars(const std::string& dir, const AvatarFiles& files);

// Entries of /proc/PID/fd, -1 when the process is gone or unreadable.
int openDescriptors(pid_t pid);

class ServiceProcess {
 public:
  // Starts `binary` in `dir` with HOST=127.0.0.1, PORT=`port`, VOSTREND_MODE=release, standard
  // output and error to dir/stdout.txt and dir/stderr.txt. -1 pid when the fork failed.
  static ServiceProcess start(const std::string& binary, const std::string& dir,
                              std::uint16_t port);
  // A process this tool did not start: checked, never ended.
  static ServiceProcess attach(pid_t pid);

  ServiceProcess(ServiceProcess&& other) noexcept;
  ServiceProcess& operator=(ServiceProcess&&) = delete;
  ~ServiceProcess();  // ends a started process that still runs

  pid_t pid() const { return pid_; }
  bool running();
  // Ends a started process (SIGTERM, then SIGKILL after a second) and reaps it.
  void stop();
  // How a started process ended ("exit status 1", "signal 9"), empty while it runs.
  std::string endText() const;

 private:
  ServiceProcess(pid_t pid, bool owned) : pid_(pid), owned_(owned) {}
  pid_t pid_;
  bool owned_;
  bool reaped_ = false;
  int status_ = 0;
};

// A port that was free on 127.0.0.1 a moment ago.
std::uint16_t freePort();
// Polls until a connection to 127.0.0.1:port succeeds, the process ends, or `limit` passes.
bool waitUntilAccepting(ServiceProcess& service, std::uint16_t port,
                        std::chrono::milliseconds limit);

}  // namespace vostrend::testing
