// A user's logs across periods, by calendar day of a time zone, with the runs of days per activity.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models/summary.h"

namespace tidewren::models {

struct DayActivity {
  std::string ActivityID;
  LogTally Logs;

  bool operator==(const DayActivity&) const = default;
};

struct Day {
  std::int64_t Date = 0;  // days since 1970-01-01
  LogTally Logs;
  std::vector<DayActivity> Activities;  // by ActivityID

  bool operator==(const Day&) const = default;
};

// The runs of consecutive days with at least one log of an activity.
struct Streak {
  std::string ActivityID;
  std::int64_t Current = 0;
  std::int64_t Longest = 0;
  std::int64_t LastDay = 0;  // days since 1970-01-01

  bool operator==(const Streak&) const = default;
};

struct DaysReport {
  std::int64_t From = 0, To = 0;  // days since 1970-01-01, both included
  std::string TZ;                 // the zone's name
  std::vector<Day> Days;          // ascending, only days with logs
  std::vector<Streak> Streaks;    // by ActivityID

  bool operator==(const DaysReport&) const = default;
};

}  // namespace tidewren::models
