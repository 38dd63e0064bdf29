/*
 * Checks the Time value and the day arithmetic beneath it: the zero time, local offsets,
 * comparison, carrying and calendar days. Tests that depend on the zone set TZ through ScopedTZ,
 * so their results do not follow the machine's setting. TZ belongs to the whole process, so these
 * tests must not run beside threads that use the environment. Note that == includes the offset,
 * while Equal, Before and After go by the instant.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "chrono/civil.h"
#include "chrono/time.h"

namespace tidewren::chrono {
namespace {

// Sets TZ for the test's lifetime and restores it after.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    // Copied before setenv, which may invalidate the pointer from getenv. An unset TZ stays
    // nullopt and is thus distinct from an empty one.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // Applies the new zone at once; localtime_r is not required to look at TZ again by itself.
    tzset();
  }
  ~ScopedTZ() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      // Setting an empty TZ would not be the same, as that can select UTC in place of the system
      // zone.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

std::int64_t UnixOf(std::int64_t y, int m, int d, int hh = 0) { return DaysFromCivil(y, m, d) * 86400 + hh * 3600; }

TEST(Time, ZeroTimeIsYearOneUTC) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.Unix(), Time::kZeroUnix);
  // In changes the offset that is shown, not the instant, so the time is still zero.
  EXPECT_TRUE(zero.In(3600).IsZero());
  EXPECT_FALSE(Time(0, 0).IsZero());
  EXPECT_FALSE(Time(Time::kZeroUnix, 1).IsZero());
}

TEST(Time, LocalFollowsTheZoneRulesOfEachInstant) {
  // A rule string needs no zone files. Its sign is the reverse of the usual one: CET-1 is one hour
  // ahead of UTC, and summer time adds another.
  ScopedTZ tz("CET-1CEST,M3.5.0,M10.5.0/3");
  const Time winter(UnixOf(2021, 1, 15, 12), 7, 0);
  // Starts with an offset of -3600, which Local must replace and not add to: the result is 7200.
  const Time summer(UnixOf(2021, 7, 15, 12), 7, -3600);
  EXPECT_EQ(winter.Local(), Time(winter.Unix(), 7, 3600));
  EXPECT_EQ(summer.Local(), Time(summer.Unix(), 7, 7200));
  EXPECT_EQ(*FormatRFC3339(summer.Local()), "2021-07-15T14:00:00.000000007+02:00");
  // The zero instant stays the zero time in UTC, so it still reads and writes as zero.
  EXPECT_EQ(Time().In(-3600).Local(), Time());
  EXPECT_EQ(LocalOffsetAt(winter.Unix()), 3600);
}

TEST(Time, NowCarriesTheLocalOffset) {
  ScopedTZ tz("XST-3");
  const Time now = Time::Now();
  EXPECT_EQ(now.Offset(), 3 * 3600);
  EXPECT_GE(now.Nanos(), 0);
  EXPECT_LT(now.Nanos(), 1'000'000'000);
  EXPECT_GT(now.Unix(), UnixOf(2020, 1, 1));
}

TEST(Time, LocalMeanTimeIsWrittenInUTC) {
  // Without zone data the name cannot be resolved, and the test would fail for a reason outside
  // the code.
  if (access("/usr/share/zoneinfo/Europe/Amsterdam", R_OK) != 0) GTEST_SKIP() << "no tzdata";
  ScopedTZ tz("Europe/Amsterdam");
  // Amsterdam kept local mean time, +00:19:32, until 1937.
  const Time old = Time(UnixOf(1920, 1, 15, 12), 0).Local();
  ASSERT_EQ(old.Offset(), 19 * 60 + 32);
  // The 32 seconds have no place in ±hh:mm, so the text shows 12:00 in UTC. The 2021 time has a
  // whole-hour offset and shows local time.
  EXPECT_EQ(*FormatRFC3339(old), "1920-01-15T12:00:00Z");
  EXPECT_EQ(*FormatRFC3339(Time(UnixOf(2021, 1, 15, 12), 0).Local()), "2021-01-15T13:00:00+01:00");
}

TEST(Time, ComparisonsIgnoreTheOffset) {
  const Time a(100, 5, 7200);
  const Time b(100, 5, 0);
  EXPECT_TRUE(a.Equal(b));
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(Time(100, 4).Before(a));
  EXPECT_TRUE(Time(101, 0).After(a));
  EXPECT_FALSE(a.Before(b));
}

TEST(Time, ArithmeticCarriesAcrossSeconds) {
  EXPECT_EQ(Time(10, 900'000'000, 60).AddNanos(200'000'000), Time(11, 100'000'000, 60));
  EXPECT_EQ(Time(10, 100'000'000).AddNanos(-200'000'000), Time(9, 900'000'000));
  // 10 s less 3.000000001 s is 6.999999999 s, kept as 6 and 999'999'999: a second is borrowed so
  // the nanoseconds do not go negative.
  EXPECT_EQ(Time(10, 0).AddNanos(-3'000'000'001), Time(6, 999'999'999));
  EXPECT_EQ(Time(10, 0).AddSeconds(-20), Time(-10, 0));
  EXPECT_EQ(Time(11, 100).Sub(Time(10, 200)), 999'999'900);
  EXPECT_EQ(Time(10, 200).Sub(Time(11, 100)), -999'999'900);
  // The true difference does not fit in 64 bits; Sub stops at the limit instead of wrapping round.
  EXPECT_EQ(Time(INT64_MAX, 0).Sub(Time(INT64_MIN, 0)), INT64_MAX);
  EXPECT_EQ(Time(INT64_MIN, 0).Sub(Time(INT64_MAX, 0)), INT64_MIN);
}

TEST(Time, UTCDayStartFloorsAlsoBefore1970) {
  struct {
    std::int64_t sec;
    std::int64_t want;
  } cases[] = {
      {0, 0},           {86399, 0}, {86400, 86400}, {-1, -86400},
      {-86400, -86400}, {-86401, -2 * 86400},
      {Time::kZeroUnix + 5, Time::kZeroUnix},
  };
  // Integer division in C++ rounds toward zero, so -1 / 86400 is 0 and would put the last second
  // of 1969 into the day that starts at 0. The start must be -86400.
  for (const auto& c : cases) EXPECT_EQ(Time(c.sec, 0).UTCDayStart(), c.want) << c.sec;
  // The offset plays no part: 23:30 at +02:00 is 21:30 UTC the same day.
  EXPECT_EQ(Time(UnixOf(2020, 3, 1, 21) + 1800, 0, 7200).UTCDayStart(), UnixOf(2020, 3, 1));
}

TEST(Civil, DayCountsMatchTheCalendar) {
  // Begins in year -400 to cover negative years and day numbers. Each sampled day must survive the
  // way to a date and back.
  for (std::int64_t z = DaysFromCivil(-400, 1, 1); z < DaysFromCivil(2400, 1, 1); z += 97) {
    const CivilDate d = CivilFromDays(z);
    EXPECT_EQ(DaysFromCivil(d.year, d.month, d.day), z);
    ASSERT_GE(d.day, 1);
    ASSERT_LE(d.day, DaysInMonth(d.year, d.month));
  }
  // 2000 is divisible by 400 and has a 29 February between the two dates; 1900 is not and has
  // none.
  EXPECT_EQ(DaysFromCivil(2000, 3, 1) - DaysFromCivil(2000, 2, 28), 2);
  EXPECT_EQ(DaysFromCivil(1900, 3, 1) - DaysFromCivil(1900, 2, 28), 1);
}

}  // namespace
}  // namespace tidewren::chrono
