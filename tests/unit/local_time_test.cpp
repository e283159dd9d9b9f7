/*
 * Checks how a TZ value is turned into a zone file, and how an instant is then converted to civil
 * time. The first part calls resolveZoneFile directly with a table of values, where no file means
 * UTC. The second part sets TZ in a child process, because the zone is fixed at its first use, and
 * the child reports through its exit code whether the conversion matched. Tests that need the zone
 * database are skipped where it is absent.
 */
#include "base/local_time.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/case_name.hpp"

namespace vostrend::base {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

bool haveZone(const char* path) { return ::access(path, R_OK) == 0; }

struct ZoneCase {
  std::string name;
  std::optional<std::string> tz;  // nullopt: unset
  // The path as it is expected to be returned, not normalised; nullopt stands for UTC.
  std::optional<std::string> expected;
};

class ResolveZoneFileTest : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(ResolveZoneFileTest, SelectsTheZoneFileOrUtc) {
  if (!haveZone("/usr/share/zoneinfo/Europe/Berlin") || !haveZone("/etc/localtime")) {
    GTEST_SKIP() << "no zone database on this system";
  }
  // The pointer has the form getenv returns, so null means unset. That differs from an empty
  // value: unset selects /etc/localtime, empty selects UTC.
  const auto& tz = GetParam().tz;
  EXPECT_EQ(resolveZoneFile(tz ? tz->c_str() : nullptr), GetParam().expected);
}

const std::string kBerlin = "/usr/share/zoneinfo/Europe/Berlin";

INSTANTIATE_TEST_SUITE_P(
    , ResolveZoneFileTest,
    ::testing::Values(
        ZoneCase{"UnsetIsTheSystemZone", std::nullopt, "/etc/localtime"},
        ZoneCase{"EmptyIsUtc", "", std::nullopt}, ZoneCase{"UtcIsUtc", "UTC", std::nullopt},
        ZoneCase{"ColonUtcIsUtc", ":UTC", std::nullopt},
        ZoneCase{"ColonAloneIsUtc", ":", std::nullopt},
        ZoneCase{"ZoneName", "Europe/Berlin", kBerlin},
        ZoneCase{"ZoneNameAfterAColon", ":Europe/Berlin", kBerlin},
        ZoneCase{"OnlyOneColonIsDropped", "::Europe/Berlin", std::nullopt},
        ZoneCase{"OtherZoneName", "Asia/Tokyo", "/usr/share/zoneinfo/Asia/Tokyo"},
        ZoneCase{"AbsolutePath", "/etc/localtime", "/etc/localtime"},
        ZoneCase{"AbsolutePathAfterAColon", ":/etc/localtime", "/etc/localtime"},
        ZoneCase{"AbsolutePathIntoTheDatabase", kBerlin, kBerlin},
        ZoneCase{"PosixRuleIsNeverTakenAsOne", "JST-9", std::nullopt},
        ZoneCase{"PosixRuleWithDaylightSaving", "CET-1CEST,M3.5.0,M10.5.0/3", std::nullopt},
        ZoneCase{"UnknownName", "No/Such_Zone", std::nullopt},
        ZoneCase{"MissingFile", "/no/such/file", std::nullopt},
        ZoneCase{"DirectoryName", "Europe", std::nullopt},  // a directory cannot be read as a zone
        ZoneCase{"DirectoryPath", "/usr/share/zoneinfo", std::nullopt},
        ZoneCase{"ReadableFileThatIsNoZone", "/etc/passwd", std::nullopt},
        // Names are not sanitised: ".." is looked up like any other name under each directory.
        ZoneCase{"DotDotToADirectory", "../etc", std::nullopt},
        ZoneCase{"DotDotBackIntoTheDatabase", "../zoneinfo/Europe/Berlin",
                 "/usr/share/zoneinfo/../zoneinfo/Europe/Berlin"}),
    testing::CaseName());

// The zone is resolved once per process, so each conversion runs in a fresh process.
class LocalTimeDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // In this style the child starts the test program afresh instead of only forking. A forked
    // child would inherit a zone already resolved by an earlier test, and setting TZ would then
    // have no effect.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (!haveZone("/usr/share/zoneinfo/Europe/Berlin") ||
        !haveZone("/usr/share/zoneinfo/Asia/Tokyo")) {
      GTEST_SKIP() << "no zone database on this system";
    }
  }
};

// 2023-11-07 00:05:03 UTC and 2023-07-01 12:00:00 UTC.
const system_clock::time_point kWinter = sys_days{2023y / 11 / 7} + 5min + 3s;
// The pair covers both halves of the year: Berlin is two hours ahead of UTC on this date and one
// hour ahead in kWinter.
const system_clock::time_point kSummer = sys_days{2023y / 7 / 1} + 12h;

// Runs inside the child and does not return: it ends the process with 0 on a match and 1
// otherwise. TZ has to be set before localTime is called, as that call resolves the zone. _exit
// leaves out exit handlers and static destructors, which belong to the test program and not to
// this check.
void expectInZone(const char* tz, system_clock::time_point when, CivilTime expected) {
  if (tz == nullptr) {
    ::unsetenv("TZ");
  } else {
    ::setenv("TZ", tz, 1);
  }
  const CivilTime t = localTime(when);
  const bool same = t.year == expected.year && t.month == expected.month && t.day == expected.day &&
                    t.hour == expected.hour && t.minute == expected.minute &&
                    t.second == expected.second;
  if (!same) {
    // Goes to stderr, which the parent collects and shows when the exit code is not the expected
    // one.
    fprintf(stderr, "got %04d-%02d-%02d %02d:%02d:%02d\n", t.year, t.month, t.day, t.hour, t.minute,
            t.second);
    ::_exit(1);
  }
  ::_exit(0);
}

TEST_F(LocalTimeDeathTest, NamedZone) {
  // Tokyo is nine hours ahead, so 00:05:03 becomes 09:05:03 on the same day.
  EXPECT_EXIT(expectInZone("Asia/Tokyo", kWinter, {2023, 11, 7, 9, 5, 3}),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(LocalTimeDeathTest, NamedZoneWithDaylightSaving) {
  // 12:00 UTC plus two hours of summer time gives 14:00; below, 00:05:03 plus one hour gives
  // 01:05:03.
  EXPECT_EXIT(expectInZone(":Europe/Berlin", kSummer, {2023, 7, 1, 14, 0, 0}),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(expectInZone("Europe/Berlin", kWinter, {2023, 11, 7, 1, 5, 3}),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(LocalTimeDeathTest, ZoneFilePath) {
  EXPECT_EXIT(expectInZone("/usr/share/zoneinfo/Asia/Tokyo", kWinter, {2023, 11, 7, 9, 5, 3}),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(LocalTimeDeathTest, PosixRuleMeansUtc) {
  // Read as a rule, JST-9 would give 09:05:03. The unchanged 00:05:03 shows that it was not
  // applied.
  EXPECT_EXIT(expectInZone("JST-9", kWinter, {2023, 11, 7, 0, 5, 3}), ::testing::ExitedWithCode(0),
              "");
}

TEST_F(LocalTimeDeathTest, EmptyAndUnknownMeanUtc) {
  EXPECT_EXIT(expectInZone("", kSummer, {2023, 7, 1, 12, 0, 0}), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(expectInZone("UTC", kSummer, {2023, 7, 1, 12, 0, 0}), ::testing::ExitedWithCode(0),
              "");
  EXPECT_EXIT(expectInZone("Europe", kSummer, {2023, 7, 1, 12, 0, 0}), ::testing::ExitedWithCode(0),
              "");
}

TEST(LocalTimeTest, DateBeforeTheEpochConvertsToo) {
  // Whatever the zone, the result is a valid civil time.
  const CivilTime t = localTime(sys_days{1969y / 12 / 31} + 23h + 59min + 59s);
  // The instant is one second before 1970 in UTC. Zones ahead of UTC show 1 January 1970 and the
  // others 31 December 1969, so both years have to pass.
  EXPECT_GE(t.year, 1969);
  EXPECT_LE(t.year, 1970);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
}

}  // namespace
}  // namespace vostrend::base
