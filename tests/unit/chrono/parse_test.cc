/*
 * Checks ParseRFC3339 with texts it must read, texts it must refuse and random times that
 * FormatRFC3339 writes and the parser must read back. Times are compared with ==, which includes
 * the offset, so a parser that kept the instant but lost the zone would fail. The refusal tests
 * also look at the fault, which quotes the input but stays short when the input is long.
 */
#include <gtest/gtest.h>

#include <random>

#include "chrono/civil.h"
#include "chrono/time.h"

namespace tidewren::chrono {
namespace {

// Takes UTC fields, so an expected value needs the offset removed first: midnight on 2020-03-01 at
// +02:00 is 22:00 on 2020-02-29.
std::int64_t UnixOf(std::int64_t y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
  return DaysFromCivil(y, m, d) * 86400 + hh * 3600 + mm * 60 + ss;
}

struct ParseCase {
  const char* text;
  Time want;
};

TEST(ParseRFC3339, ReadsInstantAndKeepsOffset) {
  // The instant is the written clock minus the offset: +23:59 is 23 * 3600 + 59 * 60 = 86340
  // seconds. Nanoseconds count forward even before 1970, so half a second before it is -1 with
  // 500'000'000.
  const ParseCase cases[] = {
      {"0001-01-01T00:00:00Z", Time()},
      {"1970-01-01T00:00:00Z", Time(0, 0)},
      {"1970-01-01t00:00:00z", Time(0, 0)},
      {"2020-03-01T00:00:00+02:00", Time(UnixOf(2020, 2, 29, 22), 0, 7200)},
      {"2020-03-01T00:00:00-05:30", Time(UnixOf(2020, 3, 1, 5, 30), 0, -19800)},
      {"2020-03-01T00:00:00-00:00", Time(UnixOf(2020, 3, 1), 0, 0)},
      {"1969-12-31T23:59:59.5Z", Time(-1, 500'000'000)},
      {"2000-02-29T12:00:00.000000001Z", Time(UnixOf(2000, 2, 29, 12), 1)},
      // Fractions of any length; digits past the ninth are dropped.
      {"2024-02-29T00:00:00.1234567899999Z", Time(UnixOf(2024, 2, 29), 123'456'789)},
      {"0000-01-01T00:00:00Z", Time(UnixOf(0, 1, 1), 0)},
      {"9999-12-31T23:59:59+23:59", Time(UnixOf(9999, 12, 31, 23, 59, 59) - 86340, 0, 86340)},
  };
  for (const auto& c : cases) {
    auto got = ParseRFC3339(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseRFC3339, RefusesMalformedOrOutOfRange) {
  const char* bad[] = {
      "",
      "2020-01-01",
      "2020-01-01T00:00:00",       // no zone
      "2020-01-01 00:00:00Z",      // blank instead of T
      "2020-1-01T00:00:00Z",       // short month
      "20200-01-01T00:00:00Z",     // five-digit year
      "2020-00-01T00:00:00Z",
      "2020-13-01T00:00:00Z",
      "2020-01-00T00:00:00Z",
      "2020-04-31T00:00:00Z",
      "2019-02-29T00:00:00Z",      // not a leap year
      "1900-02-29T00:00:00Z",      // century, not a leap year
      "2020-01-01T24:00:00Z",
      "2020-01-01T00:60:00Z",
      "2020-01-01T00:00:60Z",
      "2020-01-01T00:00:00.Z",     // point without digits
      "2020-01-01T00:00:00,5Z",
      "2020-01-01T00:00:00+24:00",
      "2020-01-01T00:00:00+01:60",
      "2020-01-01T00:00:00+0100",
      "2020-01-01T00:00:00+01",
      "2020-01-01T00:00:00ZZ",
      "2020-01-01T00:00:00Z ",
      " 2020-01-01T00:00:00Z",
      "2020-01-01T00:00:00UTC",
      "+020-01-01T00:00:00Z",
  };
  for (const char* text : bad) {
    auto got = ParseRFC3339(text);
    ASSERT_FALSE(got.has_value()) << text;
    // The fault must contain the whole refused text in quotes, also when that text is empty.
    EXPECT_NE(got.error().Text().find("parsing time \"" + std::string(text) + "\""), std::string::npos)
        << got.error().Text();
  }
}

TEST(ParseRFC3339, EveryPrefixOfAValidTextFailsCleanly) {
  const std::string full = "2021-06-30T12:34:56.789+05:45";
  for (std::size_t n = 0; n < full.size(); ++n) {
    // The view is cut but the bytes behind the cut are still in memory, so a parser that read past
    // the end would find a valid rest. At 23 characters the zone is missing, at 28 the offset ends
    // in "+05:4".
    EXPECT_FALSE(ParseRFC3339(std::string_view(full).substr(0, n)).has_value()) << full.substr(0, n);
  }
  EXPECT_TRUE(ParseRFC3339(full).has_value());
}

TEST(ParseRFC3339, LongInputIsQuotedShortInTheFault) {
  const std::string text(10000, '9');
  auto got = ParseRFC3339(text);
  ASSERT_FALSE(got.has_value());
  // 10000 digits went in, so the fault cannot be quoting all of them.
  EXPECT_LT(got.error().Text().size(), 300u);
}

TEST(ParseRFC3339, RoundTripsFormattedTimes) {
  // The fixed seed repeats the same draws from run to run, so a failure can be reproduced.
  std::mt19937_64 rng(42);
  // The upper end stops short of the last day, because an offset of up to 23:59 could otherwise
  // move the shown year to 10000, which the formatter refuses.
  std::uniform_int_distribution<std::int64_t> secs(UnixOf(1, 1, 2), UnixOf(9999, 12, 30));
  std::uniform_int_distribution<std::int32_t> nanos(0, 999'999'999);
  std::uniform_int_distribution<std::int32_t> minutes(-23 * 60 - 59, 23 * 60 + 59);
  for (int i = 0; i < 2000; ++i) {
    // Offsets are whole minutes, as one with seconds would be written in UTC and come back as 0.
    // Every third time has no fraction and every fourth no offset, so both are missing when i is a
    // multiple of 12.
    const Time t(secs(rng), i % 3 == 0 ? 0 : nanos(rng), i % 4 == 0 ? 0 : minutes(rng) * 60);
    auto text = FormatRFC3339(t);
    ASSERT_TRUE(text.has_value());
    auto back = ParseRFC3339(*text);
    ASSERT_TRUE(back.has_value()) << *text;
    EXPECT_EQ(*back, t) << *text;
  }
}

}  // namespace
}  // namespace tidewren::chrono
