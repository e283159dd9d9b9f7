/*
 * Builds the complete stamped line before the one writeStderr call, so lines from several threads
 * cannot mix.
 */
#include "base/logger.hpp"

#include "base/console.hpp"
#include "base/local_time.hpp"
#include "base/log_date.hpp"

namespace vostrend::base {

std::string loggerTimestamp() { return formatLogDate(localNow(), " ") + ' '; }

void logLine(std::string_view message) {
  std::string line = loggerTimestamp();
  line.append(message);
  if (message.empty() || message.back() != '\n') line += '\n';
  writeStderr(line);
}

}  // namespace vostrend::base
