#include <cstdlib>

#include "chrono/civil.h"
#include "chrono/time.h"

namespace tidewren::chrono {

namespace {

// Unix seconds of 0000-01-01T00:00:00 and of 10000-01-01T00:00:00 (exclusive bound).
constexpr std::int64_t kYear0 = DaysFromCivil(0, 1, 1) * 86400;
constexpr std::int64_t kYear10000 = DaysFromCivil(10000, 1, 1) * 86400;

// Writes `v` (>= 0) in decimal with at least `width` digits at `p`; gives the end.
char* PutPadded(char* p, std::int64_t v, int width) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int i = n; i < width; ++i) *p++ = '0';
  while (n > 0) *p++ = buf[--n];
  return p;
}

}  // namespace

bool AppendRFC3339(std::string& out, const Time& t) {
  if (t.Nanos() < 0 || t.Nanos() > 999'999'999) return false;
  // Shown clock seconds.
  std::int64_t local;
  if (__builtin_add_overflow(t.Unix(), static_cast<std::int64_t>(t.Offset()), &local)) return false;
  if (local < kYear0 || local >= kYear10000) return false;

  const std::int64_t days = FloorDiv(local, 86400);
  const std::int64_t secs = local - days * 86400;
  const CivilDate date = CivilFromDays(days);

  // At most "9999-12-31T23:59:59.999999999+23:59": built here, appended once.
  char buf[48];
  char* p = PutPadded(buf, date.year, 4);
  *p++ = '-';
  p = PutPadded(p, date.month, 2);
  *p++ = '-';
  p = PutPadded(p, date.day, 2);
  *p++ = 'T';
  p = PutPadded(p, secs / 3600, 2);
  *p++ = ':';
  p = PutPadded(p, secs / 60 % 60, 2);
  *p++ = ':';
  p = PutPadded(p, secs % 60, 2);

  if (t.Nanos() != 0) {
    std::int64_t frac = t.Nanos();
    int width = 9;
    while (frac % 10 == 0) {
      frac /= 10;
      --width;
    }
    *p++ = '.';
    p = PutPadded(p, frac, width);
  }

  if (t.Offset() == 0) {
    *p++ = 'Z';
  } else {
    // Hours and minutes of the offset; seconds of an odd historical offset are not shown.
    const std::int64_t minutes = std::llabs(static_cast<std::int64_t>(t.Offset())) / 60;
    *p++ = t.Offset() < 0 ? '-' : '+';
    p = PutPadded(p, minutes / 60, 2);
    *p++ = ':';
    p = PutPadded(p, minutes % 60, 2);
  }
  out.append(buf, static_cast<std::size_t>(p - buf));
  return true;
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
