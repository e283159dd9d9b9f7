#include "http/http_date.hpp"

#include <cstdio>

namespace vostrend::http {

std::string formatHttpDate(std::time_t time) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  gmtime_r(&time, &tm);
  char text[64];
  // Years past 9999 would widen the form; clamp so the length never changes.
  const int year = tm.tm_year + 1900 > 9999 ? 9999 : tm.tm_year + 1900;
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], year, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return std::string(text, kHttpDateLength);
}

std::string_view httpDateNow() {
  thread_local std::time_t cachedSecond = -1;
  thread_local std::string cachedText;
  const std::time_t now = std::time(nullptr);
  if (now != cachedSecond) {
    cachedText = formatHttpDate(now);
    cachedSecond = now;
  }
  return cachedText;
}

}  // namespace vostrend::http
