// Proleptic Gregorian calendar arithmetic on day counts since 1970-01-01.
#pragma once

#include <cstdint>

namespace tidewren::chrono {

struct CivilDate {
  std::int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

// Days from 1970-01-01 to the given date (negative before it).
constexpr std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at a year's end.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;                                  // [0, 399]
  // With March as month 0, (153 * month + 2) / 5 gives the days before a month: 31 for April, 61
  // for May.
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;          // [0, 146096]
  // 400 years hold 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 2000-03-01, era is 5 and doe is 0, giving 11017.
  return era * 146097 + doe - 719468;
}

// The date of the given day count since 1970-01-01.
constexpr CivilDate CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;                                    // [0, 146096]
  // Takes the leap days out before dividing by 365. Day 1460, the leap day closing year 3, gives
  // 1459 / 365 = 3, where plain division would give 4.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);             // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                  // [0, 11]
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

constexpr bool IsLeapYear(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// REQUIRES: m in 1..12, as m - 1 indexes the table.
constexpr int DaysInMonth(std::int64_t y, int m) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Floor division, correct for negative numerators.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  // C++ division truncates towards zero: -1 / 86400 is 0 with a remainder, and the signs differ,
  // so the result becomes -1.
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

static_assert(DaysFromCivil(1970, 1, 1) == 0);
static_assert(DaysFromCivil(1, 1, 1) * 86400 == -62135596800);
static_assert(CivilFromDays(-1).year == 1969 && CivilFromDays(-1).month == 12 && CivilFromDays(-1).day == 31);

}  // namespace tidewren::chrono
