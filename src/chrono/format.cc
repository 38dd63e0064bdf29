#include <cstdlib>

#include "chrono/civil.h"
#include "chrono/time.h"

namespace tidewren::chrono {

namespace {

// Unix seconds of 0000-01-01T00:00:00 and of 10000-01-01T00:00:00 (exclusive bound).
constexpr std::int64_t kYear0 = DaysFromCivil(0, 1, 1) * 86400;
constexpr std::int64_t kYear10000 = DaysFromCivil(10000, 1, 1) * 86400;

// Appends `v` in decimal with at least `width` digits.
void AppendPadded(std::string& out, std::int64_t v, int width) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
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

  AppendPadded(out, date.year, 4);
  out.push_back('-');
  AppendPadded(out, date.month, 2);
  out.push_back('-');
  AppendPadded(out, date.day, 2);
  out.push_back('T');
  AppendPadded(out, secs / 3600, 2);
  out.push_back(':');
  AppendPadded(out, secs / 60 % 60, 2);
  out.push_back(':');
  AppendPadded(out, secs % 60, 2);

  if (t.Nanos() != 0) {
    std::int64_t frac = t.Nanos();
    int width = 9;
    while (frac % 10 == 0) {
      frac /= 10;
      --width;
    }
    out.push_back('.');
    AppendPadded(out, frac, width);
  }

  if (t.Offset() == 0) {
    out.push_back('Z');
  } else {
    // Hours and minutes of the offset; seconds of an odd historical offset are not shown.
    const std::int64_t minutes = std::llabs(static_cast<std::int64_t>(t.Offset())) / 60;
    out.push_back(t.Offset() < 0 ? '-' : '+');
    AppendPadded(out, minutes / 60, 2);
    out.push_back(':');
    AppendPadded(out, minutes % 60, 2);
  }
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
