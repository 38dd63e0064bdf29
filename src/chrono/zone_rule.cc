// The POSIX TZ rule that ends a TZif file: reading it and the offset it gives at an instant.
#include <cctype>
#include <optional>

#include "chrono/civil.h"
#include "chrono/zone.h"
#include "twerrors/try.h"

namespace tidewren::chrono {
namespace {

using twerrors::Result;

// A cursor over the rule's text.
struct reader {
  std::string_view s;
  std::size_t at = 0;

  bool done() const { return at >= s.size(); }
  char peek() const { return done() ? '\0' : s[at]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++at;
    return true;
  }
  // A number of at most `most` decimal digits; nullopt without one.
  std::optional<int> number(int most) {
    int v = 0, n = 0;
    while (n < most && std::isdigit(static_cast<unsigned char>(peek()))) {
      v = v * 10 + (s[at++] - '0');
      ++n;
    }
    return n == 0 ? std::nullopt : std::optional<int>(v);
  }
};

twerrors::Error bad(std::string_view text) {
  return twerrors::Error::Plain("zone rule \"" + std::string(text) + "\" is not understood");
}

// A zone abbreviation: three or more letters, or anything but '>' between '<' and '>'.
bool name(reader& r) {
  if (r.take('<')) {
    while (!r.done() && r.peek() != '>') ++r.at;
    return r.take('>');
  }
  std::size_t begin = r.at;
  while (std::isalpha(static_cast<unsigned char>(r.peek()))) ++r.at;
  return r.at - begin >= 3;
}

// [+-]hh[:mm[:ss]] in seconds; hours up to `most_hours`.
std::optional<std::int32_t> clockText(reader& r, int most_hours) {
  int sign = 1;
  if (r.take('-')) {
    sign = -1;
  } else {
    r.take('+');
  }
  auto h = r.number(3);
  if (!h || *h > most_hours) return std::nullopt;
  std::int32_t v = *h * 3600;
  for (int unit : {60, 1}) {
    if (!r.take(':')) break;
    auto part = r.number(2);
    if (!part || *part > 59) return std::nullopt;
    v += *part * unit;
  }
  return sign * v;
}

// One end of daylight time: Jn, n or Mm.w.d, then an optional /time.
bool change(reader& r, ZoneRule::Change& out) {
  using Kind = ZoneRule::Change::Kind;
  if (r.take('J')) {
    auto n = r.number(3);
    if (!n || *n < 1 || *n > 365) return false;
    out = {.kind = Kind::kJulian, .day = *n};
  } else if (r.take('M')) {
    auto m = r.number(2);
    if (!m || *m < 1 || *m > 12 || !r.take('.')) return false;
    auto w = r.number(1);
    if (!w || *w < 1 || *w > 5 || !r.take('.')) return false;
    auto d = r.number(1);
    if (!d || *d > 6) return false;
    out = {.kind = Kind::kMonthWeekDay, .day = *d, .month = *m, .week = *w};
  } else {
    auto n = r.number(3);
    if (!n || *n > 365) return false;
    out = {.kind = Kind::kZeroBased, .day = *n};
  }
  out.time = 7200;
  if (r.take('/')) {
    auto t = clockText(r, 167);
    if (!t) return false;
    out.time = *t;
  }
  return true;
}

// The day count of the change's date in year `y`.
std::int64_t dayOf(const ZoneRule::Change& c, std::int64_t y) {
  using Kind = ZoneRule::Change::Kind;
  const std::int64_t jan1 = DaysFromCivil(y, 1, 1);
  switch (c.kind) {
    case Kind::kJulian:
      return jan1 + c.day - 1 + (IsLeapYear(y) && c.day >= 60 ? 1 : 0);
    case Kind::kZeroBased:
      return jan1 + c.day;
    case Kind::kMonthWeekDay:
      break;
  }
  const std::int64_t first = DaysFromCivil(y, c.month, 1);
  const std::int64_t weekday = ((first + 4) % 7 + 7) % 7;  // 1970-01-01 was a Thursday
  std::int64_t day = first + (c.day - weekday + 7) % 7 + 7 * (c.week - 1);
  while (day >= first + DaysInMonth(y, c.month)) day -= 7;
  return day;
}

}  // namespace

Result<ZoneRule> ParseZoneRule(std::string_view text) {
  reader r{text};
  ZoneRule rule;
  if (!name(r)) return twerrors::Fail(bad(text));
  auto std_clock = clockText(r, 24);
  if (!std_clock) return twerrors::Fail(bad(text));
  rule.std_offset = -*std_clock;  // POSIX counts hours west of Greenwich
  if (r.done()) return rule;
  if (!name(r)) return twerrors::Fail(bad(text));
  rule.has_dst = true;
  rule.dst_offset = rule.std_offset + 3600;
  if (r.peek() != ',' && !r.done()) {
    auto dst_clock = clockText(r, 24);
    if (!dst_clock) return twerrors::Fail(bad(text));
    rule.dst_offset = -*dst_clock;
  }
  if (r.done()) {
    // No dates: the rule of the United States, as C libraries assume.
    TW_ASSIGN(ZoneRule us, ParseZoneRule("EST5EDT,M3.2.0,M11.1.0"));
    rule.start = us.start;
    rule.end = us.end;
    return rule;
  }
  if (!r.take(',') || !change(r, rule.start) || !r.take(',') || !change(r, rule.end) || !r.done()) {
    return twerrors::Fail(bad(text));
  }
  return rule;
}

std::int32_t ZoneRule::OffsetAt(std::int64_t unix_sec) const {
  if (!has_dst) return std_offset;
  const std::int64_t y = CivilFromDays(FloorDiv(unix_sec + std_offset, 86400)).year;
  const std::int64_t begins = dayOf(start, y) * 86400 + start.time - std_offset;
  const std::int64_t ends = dayOf(end, y) * 86400 + end.time - dst_offset;
  const bool dst = begins < ends ? (unix_sec >= begins && unix_sec < ends) : !(unix_sec >= ends && unix_sec < begins);
  return dst ? dst_offset : std_offset;
}

}  // namespace tidewren::chrono
