#include "web/request_logger.hpp"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "base/console.hpp"
#include "base/duration.hpp"
#include "base/log_date.hpp"
#include "base/text.hpp"

namespace vostrend::web {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::int64_t kOneMinuteNs = 60'000'000'000;
constexpr std::int64_t kOneSecondNs = 1'000'000'000;

// Codes outside 200 to 499 get the red background, so 1xx looks like 5xx.
std::string_view statusColour(int status) {
  if (status >= 200 && status <= 299) return "\x1b[97;42m";
  if (status >= 300 && status <= 399) return "\x1b[90;47m";
  if (status >= 400 && status <= 499) return "\x1b[90;43m";
  return "\x1b[97;41m";
}

std::string_view methodColour(std::string_view method) {
  if (method == "GET") return "\x1b[97;44m";
  if (method == "POST") return "\x1b[97;46m";
  if (method == "PUT") return "\x1b[90;43m";
  if (method == "DELETE") return "\x1b[97;41m";
  if (method == "PATCH") return "\x1b[97;42m";
  if (method == "HEAD") return "\x1b[97;45m";
  if (method == "OPTIONS") return "\x1b[90;47m";
  return kReset;
}

// Field widths count code points: the micro sign of a latency is two bytes but one character.
std::size_t codePointCount(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    // Skips UTF-8 continuation bytes, which have the form 10xxxxxx: "5µs" is four bytes but counts
    // as 3.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

void appendRightAligned(std::string& out, std::string_view text, std::size_t width) {
  const std::size_t length = codePointCount(text);
  // Longer text is not cut; it pushes the rest of the line to the right. The test also keeps the
  // unsigned subtraction from wrapping.
  if (length < width) out.append(width - length, ' ');
  out += text;
}

void appendLeftAligned(std::string& out, std::string_view text, std::size_t width) {
  const std::size_t length = codePointCount(text);
  out += text;
  if (length < width) out.append(width - length, ' ');
}

}  // namespace

// An unset TERM does not turn colours off. The query fails on a file or pipe, so redirected output
// stays free of escape codes.
bool decideColour(const char* term, int fd) {
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
  struct termios attributes;
  return ::ioctl(fd, TCGETS, &attributes) == 0;
}

std::string formatLogTimestamp(const base::CivilTime& time) {
  return base::formatLogDate(time, " - ");
}

std::int64_t logLatency(std::int64_t nanoseconds) {
  // 61,234,567,890 ns becomes 61,000,000,000; exactly one minute passes unchanged.
  if (nanoseconds > kOneMinuteNs) return nanoseconds - nanoseconds % kOneSecondNs;
  return nanoseconds;
}

std::string formatLogEntry(const LogEntry& entry, bool colour) {
  std::string out;
  out.reserve(128 + entry.path.size() + entry.rawQuery.size());
  out += kLogLabel;
  out += entry.timestamp;
  out += " |";
  if (colour) out += statusColour(entry.status);
  out += ' ';
  appendRightAligned(out, std::to_string(entry.status), 3);
  out += ' ';
  if (colour) out += kReset;
  out += "| ";
  appendRightAligned(out, base::formatDuration(entry.latencyNs), 13);
  out += " | ";
  appendRightAligned(out, entry.client, 15);
  out += " |";
  if (colour) out += methodColour(entry.method);
  out += ' ';
  appendLeftAligned(out, entry.method, 7);
  out += ' ';
  if (colour) out += kReset;
  out += ' ';
  out +=
      base::quoteLiteral(entry.rawQuery.empty() ? entry.path : entry.path + "?" + entry.rawQuery);
  out += '\n';

  std::size_t number = 0;
  char prefix[32];
  for (const AttachedError& error : entry.errors) {
    std::snprintf(prefix, sizeof prefix, "Error #%02zu: ", ++number);
    out += prefix;
    out += error.message;
    out += '\n';
  }
  return out;
}

namespace {

// The time stamp changes once a second; each worker keeps its last one rather than converting
// to local time (under the C library's lock) and formatting for every request.
const std::string& timestampNow() {
  // The current time is not -1, so a thread's first call fills the text.
  thread_local std::time_t cachedSecond = -1;
  thread_local std::string cachedText;
  const auto now = std::chrono::system_clock::now();
  const std::time_t second =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(now));
  if (second != cachedSecond) {
    cachedText = formatLogTimestamp(base::localTime(now));
    cachedSecond = second;
  }
  return cachedText;
}

}  // namespace

Handler makeRequestLogger() {
  const bool colour = decideColour(std::getenv("TERM"), STDOUT_FILENO);
  // Out of line, so that a panic's stack listing names this frame (inlined into the invoker of
  // std::function, it would show as a bare operator()).
  const auto logRequest = [colour](Context & ctx) __attribute__((noinline)) {
    const auto start = std::chrono::steady_clock::now();
    LogEntry entry;
    entry.path = ctx.request().path;
    entry.rawQuery = ctx.request().rawQuery;

    ctx.proceed();

    const auto end = std::chrono::steady_clock::now();
    entry.timestamp = timestampNow();
    entry.latencyNs =
        logLatency(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
    entry.client = ctx.request().clientIp;
    entry.method = ctx.request().method;
    entry.status = ctx.writer().status();
    entry.errors = ctx.errors();
    base::writeStdout(formatLogEntry(entry, colour));
  };
  return Handler{"requestLogger", logRequest};
}

}  // namespace vostrend::web
