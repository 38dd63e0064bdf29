// Periods: identifiers, lookups, copies, tag and log clean-up, ordering.
#include "models/period.h"

#include <algorithm>
#include <cstddef>

#include "internal/generate/id.h"
#include "models/goal_index.h"
#include "models/internal/first_occurrences.h"

namespace tidewren::models {

PeriodSubGoal* PeriodGoal::SubGoal(std::string_view id) {
  if (!SubGoals) return nullptr;
  auto it = std::ranges::find(*SubGoals, id, &PeriodSubGoal::ID);
  // The pointer leads into the vector's own storage, so adding or erasing sub-goals can leave it
  // dangling.
  return it == SubGoals->end() ? nullptr : &*it;
}

const PeriodSubGoal* PeriodGoal::SubGoal(std::string_view id) const {
  // Casting const away is sound because the other overload only reads; the result becomes const
  // again on return.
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
  // A null list turns into an empty one, so the copy of a period with a null list does not compare
  // equal to its source.
  if (!copy.Tags) copy.Tags.emplace();
  if (!copy.Goals) copy.Goals.emplace();
  if (!copy.Logs) copy.Logs.emplace();
  return copy;
}

void Period::RemoveDuplicateTags() {
  if (!Tags) return;
  std::vector<std::string>& tags = *Tags;
  // The flags are complete before any tag moves, as the moves below change the texts being
  // compared. For {"a", "b", "a", "c"} they are 1, 1, 0, 1: "c" moves from 3 to 2, kept ends at 3
  // and the last slot is erased.
  const std::vector<bool> keep = internal::FirstOccurrences(tags);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (!keep[i]) continue;
    if (kept != i) tags[kept] = std::move(tags[i]);
    ++kept;
  }
  tags.erase(tags.begin() + static_cast<std::ptrdiff_t>(kept), tags.end());
}

void Period::RemoveBrokenLogs() {
  if (!Logs) {
    Logs.emplace();
    return;
  }
  // The index points into Goals, and the erasing below touches only Logs, so it stays valid
  // throughout.
  const GoalIndex index(*this);
  std::erase_if(*Logs, [&index](const PeriodLog& log) {
    const PeriodGoal* goal = index.Goal(log.GoalID);
    // An empty SubGoalID means the log names no sub-goal, and then the goal alone is enough.
    return goal == nullptr || (!log.SubGoalID.empty() && index.SubGoal(*goal, log.SubGoalID) == nullptr);
  });
}

// Periods with equal From are equivalent here, so std::sort may leave them in any order.
bool PeriodsByFrom(const Period& a, const Period& b) { return a.From.Before(b.From); }

}  // namespace tidewren::models
