/*
 * Pins the text that formatDuration() makes from a signed count of nanoseconds. Each case pairs a
 * count with its exact text, and one parameterized test compares them all, so a new case needs
 * only another table entry.
 */
#include "base/duration.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace vostrend::base {
namespace {

struct DurationCase {
  std::int64_t nanoseconds;
  std::string expected;
};

class FormatDurationTest : public ::testing::TestWithParam<DurationCase> {};

TEST_P(FormatDurationTest, WritesTheShortestText) {
  EXPECT_EQ(formatDuration(GetParam().nanoseconds), GetParam().expected);
}

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kS = 1'000'000'000;

// Below a second the largest fitting unit is used and trailing zeros of the fraction are dropped:
// 12,300 gives 12.3 and 2,000,000 gives "2ms". From one minute on, smaller units stay even at
// zero, as in "1h0m0s", and hours are not turned into days. The smallest int64 has no positive
// counterpart, so simply negating it would overflow; its text ends in 808 where the largest ends
// in 807.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatDurationTest,
    ::testing::Values(
        // The examples of the request log (61.9 s and 3,723.4 s after the cut to whole seconds).
        DurationCase{850, "850ns"}, DurationCase{12'300, "12.3\u00b5s"},
        DurationCase{1'234'567, "1.234567ms"}, DurationCase{2 * kMs, "2ms"},
        DurationCase{1'500 * kMs, "1.5s"}, DurationCase{59'999'999'999, "59.999999999s"},
        DurationCase{60 * kS, "1m0s"}, DurationCase{61 * kS, "1m1s"},
        DurationCase{3'723 * kS, "1h2m3s"},
        // Boundaries and the style of each unit.
        DurationCase{0, "0s"}, DurationCase{1, "1ns"}, DurationCase{999, "999ns"},
        DurationCase{1'000, "1\u00b5s"}, DurationCase{1'001, "1.001\u00b5s"},
        DurationCase{181'307, "181.307\u00b5s"}, DurationCase{999'999, "999.999\u00b5s"},
        DurationCase{1'000'000, "1ms"}, DurationCase{1'000'001, "1.000001ms"},
        DurationCase{999'999'999, "999.999999ms"}, DurationCase{5 * kMs, "5ms"},
        DurationCase{640 * kMs, "640ms"}, DurationCase{kS, "1s"},
        DurationCase{kS + 1, "1.000000001s"}, DurationCase{3'600 * kS, "1h0m0s"},
        DurationCase{3'660 * kS + 500 * kMs, "1h1m0.5s"},
        DurationCase{100 * 3'600 * kS, "100h0m0s"},
        // Negative values.
        DurationCase{-1, "-1ns"}, DurationCase{-850, "-850ns"},
        DurationCase{-12'300, "-12.3\u00b5s"}, DurationCase{-2 * kMs, "-2ms"},
        DurationCase{-1'500 * kMs, "-1.5s"}, DurationCase{-61 * kS, "-1m1s"},
        DurationCase{std::numeric_limits<std::int64_t>::max(), "2562047h47m16.854775807s"},
        DurationCase{std::numeric_limits<std::int64_t>::min(), "-2562047h47m16.854775808s"}));

}  // namespace
}  // namespace vostrend::base
