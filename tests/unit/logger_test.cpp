/*
 * Captures what the logger writes to stderr and compares it with patterns, since the time in front
 * of a message changes from run to run. The stamp is also checked by itself, including the blank
 * that ends it.
 */
#include "base/logger.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "base/local_time.hpp"
#include "tests/support/console_capture.hpp"

namespace vostrend::base {
namespace {

std::string captureStderr(void (*write)()) {
  testing::ConsoleCapture capture(STDERR_FILENO);
  write();
  return capture.finish();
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
  // Line breaks inside the raw string are part of the pattern, so a doubled or missing newline
  // fails the match. An empty message still gives a line holding just the stamp and its final
  // blank.
  const std::regex expected(
      R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} mkdir avatars: permission denied
\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ends in newline
\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} 
)");
  EXPECT_TRUE(std::regex_match(out, expected)) << out;
}

}  // namespace
}  // namespace vostrend::base
