/*
 * Checks how a Time is written as RFC 3339 text: the trimmed fraction, the offset, the fallback to
 * UTC and the refusal of years outside 0000 to 9999. UnixOf builds the instants from UTC dates,
 * and the offset goes to Time separately, where it changes what is shown and not the instant. One
 * test reads the text back with ParseRFC3339 to show that the fallback keeps the instant.
 */
#include <gtest/gtest.h>

#include "chrono/civil.h"
#include "chrono/time.h"

namespace tidewren::chrono {
namespace {

// The fields are taken as UTC and simply added up: 1970-01-02 01:00 is 1 * 86400 + 3600 = 90000.
std::int64_t UnixOf(std::int64_t y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
  return DaysFromCivil(y, m, d) * 86400 + hh * 3600 + mm * 60 + ss;
}

struct FormatCase {
  Time t;
  const char* want;
};

TEST(FormatRFC3339, WritesTrimmedFractionAndOffset) {
  const FormatCase cases[] = {
      {Time(), "0001-01-01T00:00:00Z"},
      {Time(0, 0), "1970-01-01T00:00:00Z"},
      {Time(0, 500'000'000), "1970-01-01T00:00:00.5Z"},
      {Time(0, 123'456'789), "1970-01-01T00:00:00.123456789Z"},
      {Time(0, 100), "1970-01-01T00:00:00.0000001Z"},
      {Time(-1, 0), "1969-12-31T23:59:59Z"},
      {Time(UnixOf(2020, 2, 29, 22, 0, 0), 0, 7200), "2020-03-01T00:00:00+02:00"},
      {Time(UnixOf(2020, 3, 1, 5, 30, 0), 0, -(5 * 3600 + 30 * 60)), "2020-03-01T00:00:00-05:30"},
      // An offset with seconds cannot be named by ±hh:mm: the instant is written in UTC.
      {Time(0, 0, 1172), "1970-01-01T00:00:00Z"},
      {Time(0, 5, -(53 * 60 + 28)), "1970-01-01T00:00:00.000000005Z"},
      {Time(UnixOf(1900, 1, 1), 0, 3600 + 1), "1900-01-01T00:00:00Z"},
      {Time(UnixOf(1, 1, 1, 0, 10, 0), 0, -601), "0001-01-01T00:10:00Z"},
      {Time(UnixOf(0, 1, 1), 0), "0000-01-01T00:00:00Z"},
      {Time(UnixOf(9999, 12, 31, 23, 59, 59), 999'999'999), "9999-12-31T23:59:59.999999999Z"},
      // The year is taken in the shown zone.
      {Time(UnixOf(10000, 1, 1) - 3600, 0, 1800), "9999-12-31T23:30:00+00:30"},
  };
  for (const auto& c : cases) {
    auto got = FormatRFC3339(c.t);
    ASSERT_TRUE(got.has_value()) << c.want;
    EXPECT_EQ(*got, c.want);
  }
}

TEST(FormatRFC3339, OffsetWithSecondsReadsBackAsTheSameInstant) {
  const Time cases[] = {
      Time(UnixOf(1920, 6, 1, 12, 0, 0), 250'000'000, 1172),  // Amsterdam mean time, +00:19:32
      Time(UnixOf(1890, 1, 1), 0, -(4 * 3600 + 56 * 60 + 2)),  // New York mean time, -04:56:02
      Time(UnixOf(9999, 12, 31, 23, 59, 30), 0, 59),             // the shown clock would pass 9999
  };
  for (const Time& t : cases) {
    auto text = FormatRFC3339(t);
    ASSERT_TRUE(text.has_value()) << t.Unix() << " " << t.Offset();
    auto back = ParseRFC3339(*text);
    ASSERT_TRUE(back.has_value()) << *text;
    EXPECT_TRUE(back->Equal(t)) << *text;
    // The offset is given up to keep the instant: the text ends in Z and so reads back with offset
    // 0.
    EXPECT_EQ(back->Offset(), 0) << *text;
  }
}

// The year must fit both at the edges of the range and where the offset moves it over them. The
// extreme seconds must be refused without overflow: INT64_MIN with -3600 leaves the 64-bit range
// if the two are simply added.
TEST(FormatRFC3339, RefusesYearsOutsideFourDigits) {
  const Time bad[] = {
      Time(UnixOf(10000, 1, 1), 0),
      Time(UnixOf(10000, 1, 1) - 3600, 0, 7200),  // 9999 in UTC, 10000 where shown
      Time(UnixOf(0, 1, 1) - 1, 0),
      Time(UnixOf(0, 1, 1), 0, -60),
      Time(INT64_MAX, 0),
      Time(INT64_MIN, 0, -3600),
      Time(0, 1'000'000'000),  // not a valid nanosecond count
      Time(0, -1),
  };
  for (const auto& t : bad) {
    EXPECT_FALSE(FormatRFC3339(t).has_value()) << t.Unix() << " " << t.Offset();
    // Starts with text in it, so that a failing append which cleared the output would be noticed
    // as well.
    std::string out = "x";
    EXPECT_FALSE(AppendRFC3339(out, t));
    EXPECT_EQ(out, "x") << "nothing appended on failure";
  }
}

}  // namespace
}  // namespace tidewren::chrono
