/*
 * Turns RFC 3339 text into a Time, or into a fault that quotes the text and gives a reason. A
 * cursor moves left to right over the text, and the first field that does not fit ends the parse.
 * The layout is checked through to the last byte before the date and clock ranges are, so a text
 * cut off after month 13 is reported for its missing 'T', not for the month. The clock reading
 * then becomes an instant by taking off the zone offset.
 */
#include "chrono/civil.h"
#include "chrono/time.h"

namespace tidewren::chrono {

namespace {

// How much of a bad input the fault text quotes.
constexpr std::size_t kQuoteLimit = 64;

// Reads the fixed RFC 3339 layout from a text, one field at a time, without reading past its end.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  bool AtEnd() const { return i_ >= s_.size(); }
  // The '\0' given at the end matches none of the characters the parser looks for, so it can peek
  // without testing AtEnd first.
  char Peek() const { return AtEnd() ? '\0' : s_[i_]; }
  void Skip() { ++i_; }

  // Exactly `n` decimal digits into `out`.
  bool Digits(int n, int& out) {
    // Digits read before a failure stay consumed; the parser stops at the first failure, so
    // nothing needs rewinding.
    out = 0;
    for (int k = 0; k < n; ++k) {
      if (AtEnd() || s_[i_] < '0' || s_[i_] > '9') return false;
      out = out * 10 + (s_[i_] - '0');
      ++i_;
    }
    return true;
  }

  // The byte `c` (or `alt`).
  bool Expect(char c, char alt = '\0') {
    // An `alt` of '\0' means no alternative, so a NUL byte in the text does not match by way of
    // the default.
    if (AtEnd() || (s_[i_] != c && (alt == '\0' || s_[i_] != alt))) return false;
    ++i_;
    return true;
  }

  // One or more fraction digits as nanoseconds; digits past the ninth are dropped.
  bool Fraction(int& nanos) {
    nanos = 0;
    int count = 0;
    while (!AtEnd() && s_[i_] >= '0' && s_[i_] <= '9') {
      // Nine digits reach at most 999999999, which fits an int; later digits are still consumed so
      // that the zone comes next.
      if (count < 9) nanos = nanos * 10 + (s_[i_] - '0');
      ++count;
      ++i_;
    }
    // Scales a short fraction: ".5" leaves 5 with a count of 1, and eight multiplications make it
    // 500000000.
    for (int k = count; k < 9; ++k) nanos *= 10;
    return count > 0;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

std::unexpected<twerrors::Error> ParseFault(std::string_view text, std::string_view why) {
  std::string msg = "parsing time \"";
  if (text.size() > kQuoteLimit) {
    msg.append(text.substr(0, kQuoteLimit));
    msg.append("...");
  } else {
    msg.append(text);
  }
  msg.append("\" as RFC 3339 (YYYY-MM-DDThh:mm:ss[.fraction] then Z or +hh:mm or -hh:mm): ");
  msg.append(why);
  return twerrors::Fault(std::move(msg));
}

}  // namespace

twerrors::Result<Time> ParseRFC3339(std::string_view text) {
  Scanner sc(text);
  int year, month, day, hour, minute, second;
  if (!sc.Digits(4, year)) return ParseFault(text, "bad year");
  if (!sc.Expect('-') || !sc.Digits(2, month)) return ParseFault(text, "bad month");
  if (!sc.Expect('-') || !sc.Digits(2, day)) return ParseFault(text, "bad day");
  if (!sc.Expect('T', 't')) return ParseFault(text, "missing 'T' between date and time");
  if (!sc.Digits(2, hour)) return ParseFault(text, "bad hour");
  if (!sc.Expect(':') || !sc.Digits(2, minute)) return ParseFault(text, "bad minute");
  if (!sc.Expect(':') || !sc.Digits(2, second)) return ParseFault(text, "bad second");

  int nanos = 0;
  if (sc.Peek() == '.') {
    sc.Skip();
    if (!sc.Fraction(nanos)) return ParseFault(text, "missing fraction digits after '.'");
  }

  int offset = 0;
  if (sc.Peek() == 'Z' || sc.Peek() == 'z') {
    sc.Skip();
  } else if (sc.Peek() == '+' || sc.Peek() == '-') {
    const int sign = sc.Peek() == '-' ? -1 : 1;
    sc.Skip();
    int oh, om;
    if (!sc.Digits(2, oh) || !sc.Expect(':') || !sc.Digits(2, om)) {
      return ParseFault(text, "bad zone offset");
    }
    if (oh >= 24) return ParseFault(text, "zone offset hour out of range");
    if (om >= 60) return ParseFault(text, "zone offset minute out of range");
    // The sign covers the minutes too: -01:30 gives -(3600 + 1800) = -5400.
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return ParseFault(text, "missing zone (Z or +hh:mm or -hh:mm)");
  }
  if (!sc.AtEnd()) return ParseFault(text, "extra text after the time");

  // The month must be known to be 1..12 before DaysInMonth is asked about it.
  if (month < 1 || month > 12) return ParseFault(text, "month out of range");
  if (day < 1 || day > DaysInMonth(year, month)) return ParseFault(text, "day out of range");
  if (hour >= 24) return ParseFault(text, "hour out of range");
  if (minute >= 60) return ParseFault(text, "minute out of range");
  // A leap second written as :60 is refused as well.
  if (second >= 60) return ParseFault(text, "second out of range");

  const std::int64_t clock = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  // 1970-01-01T02:30:00+02:30 has a clock of 9000 and an offset of 9000, so its instant is 0.
  return Time(clock - offset, nanos, offset);
}

}  // namespace tidewren::chrono
