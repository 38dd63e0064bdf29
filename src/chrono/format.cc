#include <array>
#include <cstdlib>
#include <cstring>

#include "chrono/civil.h"
#include "chrono/time.h"

namespace tidewren::chrono {

namespace {

// Unix seconds of 0000-01-01T00:00:00 and of 10000-01-01T00:00:00 (exclusive bound).
constexpr std::int64_t kYear0 = DaysFromCivil(0, 1, 1) * 86400;
constexpr std::int64_t kYear10000 = DaysFromCivil(10000, 1, 1) * 86400;

// "00" to "99", two bytes each.
constexpr auto kPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Writes `v` (0..99) as two digits at `p`; gives the end.
char* Put2(char* p, std::int64_t v) {
  std::memcpy(p, &kPairs[static_cast<std::size_t>(2 * v)], 2);
  return p + 2;
}

// Writes `v` (0..9999) as four digits at `p`; gives the end.
char* Put4(char* p, std::int64_t v) { return Put2(Put2(p, v / 100), v % 100); }

}  // namespace

bool AppendRFC3339(std::string& out, const Time& t) {
  char buf[kMaxRFC3339];
  char* end = PutRFC3339(buf, t);
  if (end == nullptr) return false;
  out.append(buf, static_cast<std::size_t>(end - buf));
  return true;
}

char* PutRFC3339(char* p, const Time& t) {
  if (t.Nanos() < 0 || t.Nanos() > 999'999'999) return nullptr;
  // The text can name an offset only in whole minutes: a time whose offset has seconds (local
  // mean time of an old date) is written in UTC, so that it reads back as the same instant.
  if (t.Offset() % 60 != 0) return PutRFC3339(p, t.UTC());
  // Shown clock seconds.
  std::int64_t local;
  if (__builtin_add_overflow(t.Unix(), static_cast<std::int64_t>(t.Offset()), &local)) return nullptr;
  if (local < kYear0 || local >= kYear10000) return nullptr;

  const std::int64_t days = FloorDiv(local, 86400);
  const std::int64_t secs = local - days * 86400;
  const CivilDate date = CivilFromDays(days);

  p = Put4(p, date.year);
  *p++ = '-';
  p = Put2(p, date.month);
  *p++ = '-';
  p = Put2(p, date.day);
  *p++ = 'T';
  p = Put2(p, secs / 3600);
  *p++ = ':';
  p = Put2(p, secs / 60 % 60);
  *p++ = ':';
  p = Put2(p, secs % 60);

  if (t.Nanos() != 0) {
    // All nine digits, then without the trailing zeros.
    const std::int64_t ns = t.Nanos();
    *p++ = '.';
    p = Put4(Put4(p, ns / 100'000), ns / 10 % 10'000);
    *p++ = static_cast<char>('0' + ns % 10);
    while (p[-1] == '0') --p;
  }

  if (t.Offset() == 0) {
    *p++ = 'Z';
  } else {
    // Hours and minutes of the offset (whole minutes here).
    const std::int64_t minutes = std::llabs(static_cast<std::int64_t>(t.Offset())) / 60;
    *p++ = t.Offset() < 0 ? '-' : '+';
    p = Put2(p, minutes / 60);
    *p++ = ':';
    p = Put2(p, minutes % 60);
  }
  return p;
}

twerrors::Result<std::string> FormatRFC3339(const Time& t) {
  std::string out;
  if (!AppendRFC3339(out, t)) {
    if (t.Nanos() < 0 || t.Nanos() > 999'999'999) {
      return twerrors::Fault("time: nanoseconds out of range");
    }
    return twerrors::Fault("time: year outside of range [0,9999]");
  }
  return out;
}

}  // namespace tidewren::chrono
