// What a day report reads of a period: its goals' activities, and of each log its date, goal
// and score.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models/period.h"

namespace tidewren::models {

struct GoalActivity {
  std::string GoalID;
  std::string ActivityID;
};

struct LogPoint {
  std::int64_t DateUnix = 0;  // the log's Date, seconds since 1970
  std::string GoalID;
  std::int64_t Total = 0;  // its score's total; 0 while unscored
};

// A period as a day report reads it: goals and logs in their stored order.
struct PeriodPoints {
  std::vector<GoalActivity> Goals;
  std::vector<LogPoint> Logs;
};

// The points of a decoded period.
inline PeriodPoints PointsOf(const Period& p) {
  PeriodPoints out;
  if (p.Goals) {
    out.Goals.reserve(p.Goals->size());
    for (const PeriodGoal& g : *p.Goals) out.Goals.push_back({g.ID, g.ActivityID});
  }
  if (p.Logs) {
    out.Logs.reserve(p.Logs->size());
    for (const PeriodLog& log : *p.Logs) {
      out.Logs.push_back({log.Date.Unix(), log.GoalID, log.Score ? log.Score->Total : 0});
    }
  }
  return out;
}

}  // namespace tidewren::models
