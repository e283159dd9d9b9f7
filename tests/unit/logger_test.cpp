/*
 * Checks the stamp and the line ending of log lines by sending standard error through a pipe and
 * matching the text against patterns, since the time itself is not known beforehand.
 */
#include "base/logger.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include "base/local_time.hpp"

namespace vostrend::base {
namespace {

std::string captureStderr(void (*write)()) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "pipe failed";
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(pipeFds[1], STDERR_FILENO);
  ::close(pipeFds[1]);
  std::string text;
  // Drains the pipe while write runs; a full pipe with no reader would block the writer for good.
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
  });
  write();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  // Returns because restoring the descriptor closed the last write end, which ends the read loop.
  reader.join();
  return text;
}

const std::regex kStamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");

TEST(LoggerTest, TimestampHasTheLoggerLayout) {
  EXPECT_TRUE(std::regex_match(loggerTimestamp(), kStamp)) << loggerTimestamp();
}

TEST(LoggerTest, AddsANewlineOnlyWhenMissing) {
  const std::string out = captureStderr([] {
    logLine("mkdir avatars: permission denied");
    logLine("ends in newline\n");
    logLine("");
  });
  // The empty message still gives a stamp and a newline.
  const std::regex expected(
      R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} mkdir avatars: permission denied
\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ends in newline
\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} 
)");
  EXPECT_TRUE(std::regex_match(out, expected)) << out;
}

}  // namespace
}  // namespace vostrend::base
