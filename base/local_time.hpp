#pragma once
// Local wall-clock time in the zone that TZ selects, resolved once at first use:
// unset: /etc/localtime; empty or "UTC": UTC; one leading ':' dropped; an absolute path is a zone
// file; any other value is a name looked up under /usr/share/zoneinfo/, /usr/share/lib/zoneinfo/
// and /usr/lib/locale/TZ/ in that order. Anything that cannot be found or read means UTC; a TZ
// value is never taken as a POSIX rule.
#include <chrono>
#include <optional>
#include <string>

namespace vostrend::base {

struct CivilTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

CivilTime localTime(std::chrono::system_clock::time_point when);
CivilTime localNow();

// The zone file that a TZ value selects, or nullopt for UTC. `tz` null means unset.
std::optional<std::string> resolveZoneFile(const char* tz);

}  // namespace vostrend::base
