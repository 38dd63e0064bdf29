// The goal and sub-goal maps of a period, first match kept.
#include "models/goal_index.h"

#include <cstddef>

namespace tidewren::models {
namespace {

// Sub-goal lists up to this length are scanned: as quick as a map, and nothing to build.
constexpr std::size_t kScanSubGoals = 8;

}  // namespace

GoalIndex::GoalIndex(const Period& period) {
  if (!period.Goals) return;
  goals_.reserve(period.Goals->size());
  for (const PeriodGoal& goal : *period.Goals) {
    goals_.try_emplace(goal.ID, &goal);  // an ID seen before keeps its first goal
    if (!goal.SubGoals || goal.SubGoals->size() <= kScanSubGoals) continue;
    SubGoalMap& subs = subGoals_[&goal];
    subs.reserve(goal.SubGoals->size());
    for (const PeriodSubGoal& sub : *goal.SubGoals) subs.try_emplace(sub.ID, &sub);
  }
}

const PeriodGoal* GoalIndex::Goal(std::string_view id) const {
  auto it = goals_.find(id);
  return it == goals_.end() ? nullptr : it->second;
}

const PeriodSubGoal* GoalIndex::SubGoal(const PeriodGoal& goal, std::string_view id) const {
  auto it = subGoals_.find(&goal);
  if (it == subGoals_.end()) return goal.SubGoal(id);
  auto sub = it->second.find(id);
  return sub == it->second.end() ? nullptr : sub->second;
}

}  // namespace tidewren::models
