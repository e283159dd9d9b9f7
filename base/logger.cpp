/*
 * Builds each log line completely in memory, timestamp first, and passes it to writeStderr in one
 * call, so lines from different threads stay whole.
 */
#include "base/logger.hpp"

#include <cstdio>

#include "base/console.hpp"
#include "base/local_time.hpp"

namespace vostrend::base {

std::string loggerTimestamp() {
  const CivilTime t = localNow();
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d %02d:%02d:%02d ", t.year,
                              t.month, t.day, t.hour, t.minute, t.second);
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

void logLine(std::string_view message) {
  std::string line = loggerTimestamp();
  line.append(message);
  // The empty test must come first, because back() needs a character.
  if (message.empty() || message.back() != '\n') line += '\n';
  writeStderr(line);
}

}  // namespace vostrend::base
