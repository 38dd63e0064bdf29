// A small period with tags, two goals (the first with a sub-goal) and two logs.
#pragma once

#include <vector>

#include "models/period.h"

namespace tidewren::models::testing {

// Returns a new value each time, so tests can change one copy and compare it with another. They
// rely on its details: both logs name existing goals, S1 belongs to G1 alone, the sub-goal list of
// G2 is null, and the second log has no sub-goal.
inline Period SamplePeriod() {
  return Period{
      .ID = "P1",
      .UserID = "ann",
      .From = chrono::Time(1577836800, 0),  // 2020-01-01T00:00:00Z
      .To = chrono::Time(1609459200, 0),    // 2021-01-01T00:00:00Z
      .Name = "2020",
      .Tags = std::vector<std::string>{"a", "c"},
      .Goals = std::vector<PeriodGoal>{
          {.ID = "G1", .ActivityID = "A1", .PointCount = 10,
           .SubGoals = std::vector<PeriodSubGoal>{{.ID = "S1", .Name = "double", .Multiplier = 2}}},
          {.ID = "G2", .ActivityID = "A2", .PointCount = 20},
      },
      .Logs = std::vector<PeriodLog>{
          {.Date = chrono::Time(1578000000, 0), .ID = "L1", .SubActivityID = "AS1", .GoalID = "G1",
           .SubGoalID = "S1", .Amount = 3, .Score = Score{.ActivityScore = 1, .Amount = 3, .Total = 6}},
          {.Date = chrono::Time(1578000100, 0), .ID = "L2", .SubActivityID = "AS2", .GoalID = "G2", .Amount = 1},
      },
  };
}

}  // namespace tidewren::models::testing
