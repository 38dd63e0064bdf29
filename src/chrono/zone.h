// Time zones of the system's zone database (TZif files, by IANA name), for placing instants
// on local calendar days.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "twerrors/twerrors.h"

namespace tidewren::chrono {

// Where the zone database lives on Debian (package tzdata).
inline constexpr std::string_view kZoneDir = "/usr/share/zoneinfo";

// A DST rule of the POSIX TZ form a TZif file ends with ("CET-1CEST,M3.5.0,M10.5.0/3"), which
// gives the offsets after the file's last transition.
struct ZoneRule {
  // One end of daylight time: a day of the year and the local time of day it changes at.
  struct Change {
    enum class Kind { kJulian, kZeroBased, kMonthWeekDay } kind = Kind::kMonthWeekDay;
    int day = 0;  // Jn: 1..365 without Feb 29; n: 0..365; Mm.w.d: d (0 Sunday..6)
    int month = 0, week = 0;
    std::int32_t time = 7200;  // seconds after local midnight; may be negative or past a day
  };
  std::int32_t std_offset = 0;  // seconds east of UTC
  bool has_dst = false;
  std::int32_t dst_offset = 0;
  Change start, end;

  // The offset at an instant.
  std::int32_t OffsetAt(std::int64_t unix_sec) const;
};

// Reads a POSIX TZ text; fails on anything it cannot follow.
twerrors::Result<ZoneRule> ParseZoneRule(std::string_view text);

// Immutable once loaded; safe to share between threads.
class Zone {
 public:
  // UTC, which needs no database.
  Zone() = default;

  // The zone `name` ("Europe/Berlin", "UTC") of the database under `dir`. Fails for a name that
  // is not a relative path of plain components (no "." or "..", no leading '/', at most 255
  // bytes of letters, digits and "-_+./"), for one whose file, with links followed, lies outside
  // `dir`, and for a file that is not a TZif zone without leap seconds.
  static twerrors::Result<Zone> Load(std::string_view name, std::string_view dir = kZoneDir);

  // The zone's offset from UTC (seconds east) at an instant.
  std::int32_t OffsetAt(std::int64_t unix_sec) const;

 private:
  std::vector<std::int64_t> transitions_;  // ascending
  std::vector<std::int32_t> offsets_;      // the offset from each transition on
  std::int32_t initial_ = 0;               // before the first transition
  bool has_rule_ = false;
  ZoneRule rule_;                          // after the last transition, when has_rule_
  friend twerrors::Result<Zone> ReadTZif(std::string_view bytes);
};

// The zone of the bytes of a TZif file (version 2 or later, or 1).
twerrors::Result<Zone> ReadTZif(std::string_view bytes);

}  // namespace tidewren::chrono
