/*
 * Turns clock readings into calendar fields, in the zone file that TZ selects or else in UTC. The
 * first conversion settles the zone under a once flag: it finds the file, hands it to the C
 * library through TZ and tzset, and clears zoneIsUtc only after that worked. Later conversions
 * just read the flag.
 */
#include "base/local_time.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <mutex>

#include "base/unique_fd.hpp"

namespace vostrend::base {
namespace {

// A zone file that can be opened and read and begins like one (not a directory, say).
bool isReadableZoneFile(const std::string& path) {
  // O_NONBLOCK lets the open return at once when the path is a FIFO with no writer.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) return false;
  char magic[4];
  const ssize_t n = ::read(file.get(), magic, sizeof magic);
  return n == 4 && std::string_view(magic, 4) == "TZif";
}

std::optional<std::string> readable(std::string path) {
  if (isReadableZoneFile(path)) return path;
  return std::nullopt;
}

std::once_flag zoneOnce;
// Stays true when the lookup or setenv fails, which makes UTC the fallback.
bool zoneIsUtc = true;

void resolveZoneOnce() {
  const std::optional<std::string> file = resolveZoneFile(std::getenv("TZ"));
  if (!file) return;
  // The C library reads the zone file; the ':' keeps it from ever taking the value as a rule.
  if (::setenv("TZ", (":" + *file).c_str(), 1) != 0) return;
  ::tzset();
  zoneIsUtc = false;
}

}  // namespace

std::optional<std::string> resolveZoneFile(const char* tz) {
  if (tz == nullptr) return readable("/etc/localtime");
  std::string_view value(tz);
  if (!value.empty() && value.front() == ':') value.remove_prefix(1);
  if (value.empty() || value == "UTC") return std::nullopt;
  if (value.front() == '/') return readable(std::string(value));
  for (const char* dir :
       {"/usr/share/zoneinfo/", "/usr/share/lib/zoneinfo/", "/usr/lib/locale/TZ/"}) {
    std::string path = std::string(dir) + std::string(value);
    if (isReadableZoneFile(path)) return path;
  }
  return std::nullopt;
}

CivilTime localTime(std::chrono::system_clock::time_point when) {
  std::call_once(zoneOnce, resolveZoneOnce);
  // Rounding down puts half a second before the epoch at -1, not 0.
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
  std::tm tm{};
  if (zoneIsUtc) {
    ::gmtime_r(&seconds, &tm);
  } else {
    ::localtime_r(&seconds, &tm);
  }
  // tm counts years from 1900 and months from 0: 123 and 10 become 2023 and 11.
  return CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

CivilTime localNow() { return localTime(std::chrono::system_clock::now()); }

}  // namespace vostrend::base
