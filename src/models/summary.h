// What a period's logs come to, for a list of periods answered without their logs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tidewren::models {

// The logs of one goal, or of the whole period: how many, and the sum of their score totals
// (a log not yet scored counts 0; the sum wraps as the totals do).
struct LogTally {
  std::int64_t LogCount = 0;
  std::int64_t Score = 0;

  bool operator==(const LogTally&) const = default;
};

struct GoalSummary {
  std::string GoalID;
  LogTally Logs;

  bool operator==(const GoalSummary&) const = default;
};

// A period's summary: every log in `Logs`, and per goal of the period (in goal order, also
// goals without logs) the logs that name it; a log naming no goal of the period counts only
// in `Logs`.
struct PeriodSummary {
  LogTally Logs;
  std::vector<GoalSummary> Goals;

  bool operator==(const PeriodSummary&) const = default;
};

}  // namespace tidewren::models
