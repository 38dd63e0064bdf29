// The one operation that changes a stored period: one update, applied in a fixed step order.
#include <algorithm>

#include "internal/generate/id.h"
#include "models/period.h"

namespace tidewren::models {

// Steps run top to bottom and a failing one returns at once, without undoing the earlier ones, so
// after an error the period may be partly changed. PeriodEdit::Apply repeats these steps for
// longer runs; a change in order, checks or errors has to be made in both.
twerrors::Result<bool> Period::ApplyUpdate(const PeriodUpdate& update, const chrono::Time& now) {
  if (update.SetFrom) From = *update.SetFrom;
  if (update.SetTo) To = *update.SetTo;
  if (update.SetName) Name = *update.SetName;
  // Setting a field counts as a change even if the value is the same as before.
  bool changed = update.SetFrom || update.SetTo || update.SetName;

  // Removal comes before adding, so one update naming the same tag in both moves it to the end:
  // {"a", "b"} becomes {"b", "a"}. A tag that is not found is no error, unlike a goal or log.
  if (update.RemoveTag && Tags) {
    auto it = std::ranges::find(*Tags, *update.RemoveTag);
    if (it != Tags->end()) {
      Tags->erase(it);
      changed = true;
    }
  }

  if (update.AddTag) {
    if (!Tags) Tags.emplace();
    if (std::ranges::find(*Tags, *update.AddTag) == Tags->end()) {
      Tags->push_back(*update.AddTag);
      changed = true;
    }
  }

  // The goal ID the added log ends up with: "NEW" names the goal added by this same update.
  std::string logGoalId = update.AddLog ? update.AddLog->GoalID : std::string();

  if (update.AddGoal) {
    if (Goals && std::ranges::find(*Goals, update.AddGoal->ActivityID, &PeriodGoal::ActivityID) != Goals->end()) {
      return twerrors::Fail(twerrors::PreconditionFailed("Activity already exists in another goal."));
    }
    PeriodGoal goal = *update.AddGoal;
    goal.ID = generate::ID("PG", 16);
    // Must follow the new ID and precede the move of goal into the list.
    if (logGoalId == kNewGoalID) logGoalId = goal.ID;
    if (goal.SubGoals) {
      for (auto& sub : *goal.SubGoals) sub.ID = generate::ID("PGS", 20);
    }
    if (!Goals) Goals.emplace();
    Goals->push_back(std::move(goal));
    changed = true;
  }

  if (update.ReplaceGoal) {
    PeriodGoal* goal = Goal(update.ReplaceGoal->ID);
    if (goal == nullptr) return twerrors::Fail(twerrors::NotFound("Goal"));
    // ActivityID keeps its old value, and the sub-goals keep the IDs they came with; only AddGoal
    // generates them.
    goal->PointCount = update.ReplaceGoal->PointCount;
    goal->SubGoals = update.ReplaceGoal->SubGoals;
    ShouldReScore = true;
    changed = true;
  }

  if (update.RemoveGoal) {
    PeriodGoal* goal = Goal(*update.RemoveGoal);
    if (goal == nullptr) return twerrors::Fail(twerrors::NotFound("Goal you're trying to remove"));
    // Goal returns a pointer into the vector's storage, so subtracting data() gives the index to
    // erase.
    Goals->erase(Goals->begin() + (goal - Goals->data()));
    ShouldReScore = true;
    changed = true;
  }

  if (update.AddLog) {
    PeriodLog log = *update.AddLog;
    log.ID = generate::ID("L", 16);
    log.SubmitTime = now;
    log.GoalID = std::move(logGoalId);
    // Looked up after the goal steps, so a log may name a goal added above, but not one whose only
    // match was just removed.
    if (Goal(log.GoalID) == nullptr) return twerrors::Fail(twerrors::NotFound("Goal"));
    if (!Logs) Logs.emplace();
    Logs->push_back(std::move(log));
    changed = true;
  }

  if (update.RemoveLog) {
    if (!Logs) return twerrors::Fail(twerrors::NotFound("Log you're trying to remove"));
    auto it = std::ranges::find(*Logs, *update.RemoveLog, &PeriodLog::ID);
    if (it == Logs->end()) return twerrors::Fail(twerrors::NotFound("Log you're trying to remove"));
    Logs->erase(it);
    changed = true;
  }

  return changed;
}

}  // namespace tidewren::models
