// vostrend: serves the avatar files of ./avatars by identifier and answers a liveness probe.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "base/console.hpp"
#include "base/errno_text.hpp"
#include "base/file_read.hpp"
#include "base/logger.hpp"
#include "base/path.hpp"
#include "base/signals.hpp"
#include "base/unique_fd.hpp"
#include "web/context.hpp"
#include "web/engine.hpp"
#include "web/panic.hpp"
#include "web/render.hpp"

namespace {

using vostrend::web::Context;

constexpr const char* kAvatarDir = "avatars";
constexpr std::int64_t kMaxBufferLength = std::int64_t{1} << 48;

template <typename Call>
auto retryOnInterrupt(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

[[gnu::noinline]] void checkBufferLength(std::int64_t length) {
  if (length < 0 || length > kMaxBufferLength) {
    vostrend::web::raisePanic("buffer length out of range: " + std::to_string(length));
  }
}

// Null when the memory cannot be obtained; a length outside the limit panics.
[[gnu::noinline]] std::unique_ptr<char[]> allocateBuffer(std::int64_t length) {
  checkBufferLength(length);
  return std::unique_ptr<char[]>(new (std::nothrow) char[static_cast<std::size_t>(length)]);
}

void ensureAvatarDir() {
  struct stat status;
  if (retryOnInterrupt([&] { return ::stat(kAvatarDir, &status); }) == 0 || errno != ENOENT) {
    return;
  }
  if (retryOnInterrupt([&] { return ::mkdir(kAvatarDir, 0777); }) != 0) {
    vostrend::base::logLine(std::string("mkdir ") + kAvatarDir + ": " +
                            vostrend::base::errnoText(errno));
  }
}

// Non-blocking, so that a FIFO cannot park the worker until a writer appears; see
// readBlocking for clearing the flag again.
int openAvatar(const std::string& path) {
  // A NUL would cut the path short in the system call and name another file.
  if (path.find('\0') != std::string::npos) return -1;
  return retryOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
}

// Regular files and directories read alike with or without the flag; anything else (a FIFO, a
// device) gets its reads back as blocking ones.
void readBlocking(int fd, const struct stat& status) {
  if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) return;
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

void getAvatar(Context& c) {
  const std::string& id = c.param("id");
  ensureAvatarDir();
  const std::string path = vostrend::base::cleanPath(std::string(kAvatarDir) + "/" + id);

  // Closes the avatar file on every way out of the handler, unwinding included.
  const vostrend::base::UniqueFd file(openAvatar(path));
  if (!file.valid()) {
    c.abort();
    static const vostrend::web::JsonRenderer notFound = vostrend::web::detail("File not found");
    c.render(404, notFound);
    return;
  }

  struct stat status;
  if (retryOnInterrupt([&] { return ::fstat(file.get(), &status); }) != 0) {
    c.abortWithError(500, "stat " + path + ": " + vostrend::base::errnoText(errno));
    return;
  }
  readBlocking(file.get(), status);
  const std::int64_t size = status.st_size;
  std::unique_ptr<char[]> buffer = allocateBuffer(size);
  if (size > 0 && buffer == nullptr) {
    c.abortWithError(500, "read " + path + ": " + vostrend::base::errnoText(ENOMEM));
    return;
  }
  std::size_t filled = 0;
  if (size > 0) {
    auto read = vostrend::base::readUntilFull(
        file.get(), std::span<char>(buffer.get(), static_cast<std::size_t>(size)));
    if (read.error != 0) {
      c.abortWithError(500, "read " + path + ": " + vostrend::base::errnoText(read.error));
      return;
    }
    filled = read.filled;
  }
  c.render(200, vostrend::web::RawBytesRenderer("image/jpg",
                                                std::span<const char>(buffer.get(), filled)));
}

void check(Context& c) {
  // The body never changes: encoded once.
  static const vostrend::web::JsonRenderer alright =
      vostrend::web::detail("I'm alright, thank you");
  c.render(200, alright);
}

std::string environment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value == nullptr || *value == '\0' ? fallback : value;
}

}  // namespace

int main() {
  vostrend::base::installSignalPolicy();
  auto engine = vostrend::web::createEngine();
  engine->get("/avatars/:id", {"getAvatar", getAvatar});
  engine->get("/check", {"check", check});

  const std::string host = environment("HOST", "0.0.0.0");
  const std::string port = environment("PORT", "9030");
  const std::string address = host + ":" + port;
  vostrend::base::writeStdout("Running on " + address + "\n");
  engine->run(address);
  // End at once: connections still being served end with the process, and nothing is torn down
  // under the workers' feet. Every console write has already been handed to the system.
  std::_Exit(0);
}
