/*
 * Checks the text formatDuration makes from a count of nanoseconds. Each table entry becomes a
 * test of its own, named by its first field, and compares the whole text. The values sit on both
 * sides of each change of unit, then repeat the styles with a minus sign and end at the limits of
 * the type.
 */
#include "base/duration.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "tests/support/case_name.hpp"

namespace vostrend::base {
namespace {

struct DurationCase {
  std::string name;
  std::int64_t nanoseconds;
  // The micro sign is U+00B5; the Greek letter mu, U+03BC, looks the same but would not compare
  // equal.
  std::string expected;
};

class FormatDurationTest : public ::testing::TestWithParam<DurationCase> {};

// Below one second a single unit is used, with a fraction cut of its trailing zeros: 181,307 gives
// 181.307 microseconds. From a minute on, smaller units are written even when zero: 3,660.5 s is
// 1h1m0.5s and 3,600 s is 1h0m0s.
TEST_P(FormatDurationTest, WritesTheShortestText) {
  EXPECT_EQ(formatDuration(GetParam().nanoseconds), GetParam().expected);
}

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kS = 1'000'000'000;

// The smallest value has no positive counterpart in 64 bits, so a plain negation would overflow;
// its text ends in 808 where the largest ends in 807. The empty first argument leaves the suite
// without a name prefix.
INSTANTIATE_TEST_SUITE_P(
    , FormatDurationTest,
    ::testing::Values(
        // The examples of the request log (61.9 s and 3,723.4 s after the cut to whole seconds).
        DurationCase{"Nanoseconds", 850, "850ns"},
        DurationCase{"MicrosecondsWithTheMicroSign", 12'300, "12.3\u00b5s"},
        DurationCase{"Milliseconds", 1'234'567, "1.234567ms"},
        DurationCase{"WholeMilliseconds", 2 * kMs, "2ms"},
        DurationCase{"Seconds", 1'500 * kMs, "1.5s"},
        DurationCase{"JustUnderAMinute", 59'999'999'999, "59.999999999s"},
        DurationCase{"OneMinute", 60 * kS, "1m0s"},
        DurationCase{"MinuteAndSecond", 61 * kS, "1m1s"},
        DurationCase{"HoursMinutesSeconds", 3'723 * kS, "1h2m3s"},
        // Boundaries and the style of each unit.
        DurationCase{"Zero", 0, "0s"}, DurationCase{"OneNanosecond", 1, "1ns"},
        DurationCase{"LargestInNanoseconds", 999, "999ns"},
        DurationCase{"OneMicrosecond", 1'000, "1\u00b5s"},
        DurationCase{"MicrosecondsWithFraction", 1'001, "1.001\u00b5s"},
        DurationCase{"MicrosecondsOfTheLogExample", 181'307, "181.307\u00b5s"},
        DurationCase{"LargestInMicroseconds", 999'999, "999.999\u00b5s"},
        DurationCase{"OneMillisecond", 1'000'000, "1ms"},
        DurationCase{"MillisecondsWithEveryDigit", 1'000'001, "1.000001ms"},
        DurationCase{"LargestInMilliseconds", 999'999'999, "999.999999ms"},
        DurationCase{"FiveMilliseconds", 5 * kMs, "5ms"},
        DurationCase{"TrailingZerosDropped", 640 * kMs, "640ms"},
        DurationCase{"OneSecond", kS, "1s"},
        DurationCase{"SecondsWithEveryDigit", kS + 1, "1.000000001s"},
        DurationCase{"OneHour", 3'600 * kS, "1h0m0s"},
        DurationCase{"HoursWithFractionalSeconds", 3'660 * kS + 500 * kMs, "1h1m0.5s"},
        DurationCase{"HoursAreNotCarriedIntoDays", 100 * 3'600 * kS, "100h0m0s"},
        // Negative values.
        DurationCase{"MinusOneNanosecond", -1, "-1ns"},
        DurationCase{"NegativeNanoseconds", -850, "-850ns"},
        DurationCase{"NegativeMicroseconds", -12'300, "-12.3\u00b5s"},
        DurationCase{"NegativeMilliseconds", -2 * kMs, "-2ms"},
        DurationCase{"NegativeSeconds", -1'500 * kMs, "-1.5s"},
        DurationCase{"NegativeMinutes", -61 * kS, "-1m1s"},
        DurationCase{"Largest", std::numeric_limits<std::int64_t>::max(),
                     "2562047h47m16.854775807s"},
        DurationCase{"Smallest", std::numeric_limits<std::int64_t>::min(),
                     "-2562047h47m16.854775808s"}),
    testing::CaseName());

}  // namespace
}  // namespace vostrend::base
