// Periods: identifiers, lookups, copies, tag and log clean-up, ordering.
#include "models/period.h"

#include <algorithm>
#include <unordered_set>

#include "internal/generate/id.h"

namespace tidewren::models {

PeriodSubGoal* PeriodGoal::SubGoal(std::string_view id) {
  if (!SubGoals) return nullptr;
  auto it = std::ranges::find(*SubGoals, id, &PeriodSubGoal::ID);
  return it == SubGoals->end() ? nullptr : &*it;
}

const PeriodSubGoal* PeriodGoal::SubGoal(std::string_view id) const {
  return const_cast<PeriodGoal*>(this)->SubGoal(id);
}

void Period::GenerateIDs() {
  ID = generate::ID("P", 12);
  if (Goals) {
    for (auto& goal : *Goals) {
      goal.ID = generate::ID("PG", 16);
      if (!goal.SubGoals) continue;
      for (auto& sub : *goal.SubGoals) sub.ID = generate::ID("PGS", 20);
    }
  }
  if (Logs) {
    for (auto& log : *Logs) log.ID = generate::ID("PL", 16);
  }
}

PeriodGoal* Period::Goal(std::string_view id) {
  if (!Goals) return nullptr;
  auto it = std::ranges::find(*Goals, id, &PeriodGoal::ID);
  return it == Goals->end() ? nullptr : &*it;
}

const PeriodGoal* Period::Goal(std::string_view id) const { return const_cast<Period*>(this)->Goal(id); }

Period Period::Copy() const {
  Period copy = *this;  // value members: every list is a new list
  if (!copy.Tags) copy.Tags.emplace();
  if (!copy.Goals) copy.Goals.emplace();
  if (!copy.Logs) copy.Logs.emplace();
  return copy;
}

void Period::RemoveDuplicateTags() {
  if (!Tags) return;
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> kept;
  kept.reserve(Tags->size());
  for (const auto& tag : *Tags) {
    if (seen.insert(tag).second) kept.push_back(tag);
  }
  *Tags = std::move(kept);
}

void Period::RemoveBrokenLogs() {
  std::vector<PeriodLog> kept;
  if (Logs) {
    for (auto& log : *Logs) {
      const PeriodGoal* goal = Goal(log.GoalID);
      if (goal == nullptr) continue;
      if (!log.SubGoalID.empty() && goal->SubGoal(log.SubGoalID) == nullptr) continue;
      kept.push_back(std::move(log));
    }
  }
  Logs = std::move(kept);
}

bool PeriodsByFrom(const Period& a, const Period& b) { return a.From.Before(b.From); }

}  // namespace tidewren::models
