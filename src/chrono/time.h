// A point in time: an instant with nanosecond precision and the zone offset it is shown in.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "twerrors/twerrors.h"

namespace tidewren::chrono {

class Time {
 public:
  // Seconds from 1970-01-01T00:00:00Z to 0001-01-01T00:00:00Z.
  static constexpr std::int64_t kZeroUnix = -62135596800;

  // The zero time, 0001-01-01T00:00:00Z.
  Time() = default;
  // The instant (unix seconds + nanoseconds 0..999999999) shown at `offset` seconds east of UTC.
  Time(std::int64_t unix_sec, std::int32_t nsec, std::int32_t offset = 0)
      : sec_(unix_sec), nsec_(nsec), offset_(offset) {}

  // The current time in the server's local zone.
  static Time Now();

  std::int64_t Unix() const { return sec_; }
  std::int32_t Nanos() const { return nsec_; }
  std::int32_t Offset() const { return offset_; }

  // True when the instant is 0001-01-01T00:00:00Z (whatever the offset).
  bool IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }

  // The same instant shown at another offset, in UTC, or in the server's local zone.
  Time In(std::int32_t offset) const { return Time(sec_, nsec_, offset); }
  Time UTC() const { return In(0); }
  Time Local() const;

  // The instant moved by whole seconds / nanoseconds; the offset is kept.
  Time AddSeconds(std::int64_t s) const { return Time(sec_ + s, nsec_, offset_); }
  Time AddNanos(std::int64_t ns) const;

  // Instants compared; the offset plays no part.
  bool Before(const Time& o) const { return Cmp(o) < 0; }
  bool After(const Time& o) const { return Cmp(o) > 0; }
  bool Equal(const Time& o) const { return Cmp(o) == 0; }
  // Nanoseconds from `o` to this time (saturating).
  std::int64_t Sub(const Time& o) const;

  // The start of this instant's day in UTC, as unix seconds.
  std::int64_t UTCDayStart() const;

  // Exact equality of instant and offset (for tests and value comparisons).
  bool operator==(const Time&) const = default;

 private:
  int Cmp(const Time& o) const {
    if (sec_ != o.sec_) return sec_ < o.sec_ ? -1 : 1;
    if (nsec_ != o.nsec_) return nsec_ < o.nsec_ ? -1 : 1;
    return 0;
  }

  std::int64_t sec_ = kZeroUnix;
  std::int32_t nsec_ = 0;
  std::int32_t offset_ = 0;
};

// The local zone's offset (seconds east of UTC) at the given instant.
std::int32_t LocalOffsetAt(std::int64_t unix_sec);

// RFC 3339 with up to nine fraction digits (trailing zeros dropped), "Z" or ±hh:mm.
// A time whose offset is not a whole number of minutes is shown in UTC ("Z"), since ±hh:mm
// cannot name it. Fails when the year in the shown zone lies outside 0..9999.
twerrors::Result<std::string> FormatRFC3339(const Time& t);
// Appends the same text to `out`; false (and nothing appended) when the year is out of range.
bool AppendRFC3339(std::string& out, const Time& t);
// The longest such text: "9999-12-31T23:59:59.999999999+23:59".
inline constexpr std::size_t kMaxRFC3339 = 35;
// Writes the same text at `p` (room for kMaxRFC3339 bytes); gives its end, or null (nothing
// written) when the year is out of range.
char* PutRFC3339(char* p, const Time& t);

// Reads RFC 3339: date, 'T' (or 't'), time, optional fraction of any length, 'Z' or ±hh:mm.
// Keeps the given offset. Fails with a plain error describing the fault.
twerrors::Result<Time> ParseRFC3339(std::string_view text);

}  // namespace tidewren::chrono
