// Lookups of a period's goals and their sub-goals by ID in O(1), for code that looks up many.
#pragma once

#include <string_view>
#include <unordered_map>

#include "models/period.h"

namespace tidewren::models {

// Gives exactly what Period::Goal and PeriodGoal::SubGoal give (the first match in list
// order), after one build in time linear in the goals and their sub-goals.
// Thread contract: immutable after construction; any number of threads may look up at once.
// REQUIRES: the period outlives the index, and its goals and their sub-goal lists are not
// changed (nor moved or copied over) while the index is in use; its logs may change.
class GoalIndex {
 public:
  explicit GoalIndex(const Period& period);

  // The first goal of the period with that ID, or null.
  [[nodiscard]] const PeriodGoal* Goal(std::string_view id) const;
  // The first sub-goal of `goal` with that ID, or null. `goal` is normally one that Goal gave;
  // any other goal is searched directly.
  [[nodiscard]] const PeriodSubGoal* SubGoal(const PeriodGoal& goal, std::string_view id) const;

 private:
  using SubGoalMap = std::unordered_map<std::string_view, const PeriodSubGoal*>;

  std::unordered_map<std::string_view, const PeriodGoal*> goals_;
  // Only for goals with more sub-goals than are quicker to scan.
  std::unordered_map<const PeriodGoal*, SubGoalMap> subGoals_;
};

}  // namespace tidewren::models
