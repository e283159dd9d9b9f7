/*
 * Formats a civil time with a caller-chosen separator into a fixed buffer, cutting text that does
 * not fit.
 */
#include "base/log_date.hpp"

#include <algorithm>
#include <cstdio>

namespace vostrend::base {

std::string formatLogDate(const CivilTime& time, std::string_view between) {
  char buffer[96];
  const int n = std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d%.*s%02d:%02d:%02d", time.year,
                              time.month, time.day, static_cast<int>(between.size()),
                              between.data(), time.hour, time.minute, time.second);
  if (n <= 0) return {};
  // snprintf returns the uncut length, so it is capped at the 95 characters stored.
  return std::string(buffer, std::min(static_cast<std::size_t>(n), sizeof buffer - 1));
}

}  // namespace vostrend::base
