// A list of updates applied to a period at once, in time linear in the period and the updates.
#include <cstddef>
#include <string>
#include <string_view>

#include "internal/generate/id.h"
#include "models/internal/list_edit.h"
#include "models/internal/positions.h"
#include "models/period.h"
#include "twerrors/try.h"

namespace tidewren::models {
namespace {

using internal::Counts;
using internal::ListEdit;
using internal::Positions;

// Up to two updates go through ApplyUpdate one after another: their searches cost less than
// indexing the lists (measured in bench/micro_models.cc).
constexpr std::size_t kDirectUpdates = 2;

// A period under a run of updates. Each list is indexed once, only by the keys the updates
// look up; each step then is as ApplyUpdate's, in O(1).
// REQUIRES: the period and the updates outlive it; nothing else changes the period meanwhile.
class PeriodEdit {
 public:
  PeriodEdit(Period& period, std::span<const PeriodUpdate> updates)
      : period_(period), tags_(period.Tags), goals_(period.Goals), logs_(period.Logs) {
    for (const PeriodUpdate& u : updates) {
      if (u.RemoveTag) tagAt_.Want(*u.RemoveTag);
      if (u.AddTag) tagAt_.Want(*u.AddTag);
      if (u.AddGoal) goalsFor_.Want(u.AddGoal->ActivityID);
      if (u.ReplaceGoal) goalAt_.Want(u.ReplaceGoal->ID);
      if (u.RemoveGoal) goalAt_.Want(*u.RemoveGoal);
      if (u.AddLog) goalAt_.Want(u.AddLog->GoalID);
      if (u.RemoveLog) logAt_.Want(*u.RemoveLog);
    }
    if (!tagAt_.Idle()) {
      for (std::size_t pos = 0; pos < tags_.Size(); ++pos) tagAt_.Add(tags_.At(pos), pos);
    }
    if (!goalAt_.Idle() || !goalsFor_.Idle()) {
      for (std::size_t pos = 0; pos < goals_.Size(); ++pos) {
        if (!goalAt_.Idle()) goalAt_.Add(goals_.At(pos).ID, pos);
        if (!goalsFor_.Idle()) goalsFor_.Add(goals_.At(pos).ActivityID, 1);
      }
    }
    if (!logAt_.Idle()) {
      for (std::size_t pos = 0; pos < logs_.Size(); ++pos) logAt_.Add(logs_.At(pos).ID, pos);
    }
  }

  // The steps of ApplyUpdate for one update; `now` is the SubmitTime of an added log.
  twerrors::Result<bool> Apply(const PeriodUpdate& update, const chrono::Time& now);

  // Writes the lists back. Nothing may be used after.
  void Finish() {
    tags_.Finish();
    goals_.Finish();
    logs_.Finish();
  }

 private:
  Period& period_;
  ListEdit<std::string> tags_;
  ListEdit<PeriodGoal> goals_;
  ListEdit<PeriodLog> logs_;
  Positions tagAt_;   // by tag text
  Positions goalAt_;  // by goal ID
  Counts goalsFor_;   // live goals by activity ID
  Positions logAt_;   // by log ID
};

twerrors::Result<bool> PeriodEdit::Apply(const PeriodUpdate& update, const chrono::Time& now) {
  if (update.SetFrom) period_.From = *update.SetFrom;
  if (update.SetTo) period_.To = *update.SetTo;
  if (update.SetName) period_.Name = *update.SetName;
  bool changed = update.SetFrom || update.SetTo || update.SetName;

  if (update.RemoveTag) {
    const std::size_t pos = tagAt_.First(*update.RemoveTag);
    if (pos != Positions::kNone) {
      tags_.Remove(pos);
      tagAt_.DropFirst(*update.RemoveTag);
      changed = true;
    }
  }

  if (update.AddTag && tagAt_.First(*update.AddTag) == Positions::kNone) {
    tagAt_.Add(*update.AddTag, tags_.Append(*update.AddTag));
    changed = true;
  }

  // The added log's goal; "NEW" names the goal added by this same update. Such an ID is
  // wanted by no lookup unless it equals a key of the updates: a goal just added is live.
  std::string logGoalId = update.AddLog ? update.AddLog->GoalID : std::string();
  bool logGoalIsNew = false;

  if (update.AddGoal) {
    if (goalsFor_.Of(update.AddGoal->ActivityID) > 0) {
      return twerrors::Fail(twerrors::PreconditionFailed("Activity already exists in another goal."));
    }
    PeriodGoal goal = *update.AddGoal;
    goal.ID = generate::ID("PG", 16);
    if (logGoalId == kNewGoalID) {
      logGoalId = goal.ID;
      logGoalIsNew = true;
    }
    if (goal.SubGoals) {
      for (auto& sub : *goal.SubGoals) sub.ID = generate::ID("PGS", 20);
    }
    const std::size_t pos = goals_.Append(std::move(goal));
    goalAt_.Add(goals_.At(pos).ID, pos);
    goalsFor_.Add(goals_.At(pos).ActivityID, 1);
    changed = true;
  }

  if (update.ReplaceGoal) {
    const std::size_t pos = goalAt_.First(update.ReplaceGoal->ID);
    if (pos == Positions::kNone) return twerrors::Fail(twerrors::NotFound("Goal"));
    PeriodGoal& goal = goals_.At(pos);
    goal.PointCount = update.ReplaceGoal->PointCount;
    goal.SubGoals = update.ReplaceGoal->SubGoals;
    period_.ShouldReScore = true;
    changed = true;
  }

  if (update.RemoveGoal) {
    const std::size_t pos = goalAt_.First(*update.RemoveGoal);
    if (pos == Positions::kNone) return twerrors::Fail(twerrors::NotFound("Goal you're trying to remove"));
    goalsFor_.Add(goals_.At(pos).ActivityID, -1);
    goals_.Remove(pos);
    goalAt_.DropFirst(*update.RemoveGoal);
    period_.ShouldReScore = true;
    changed = true;
  }

  if (update.AddLog) {
    PeriodLog log = *update.AddLog;
    log.ID = generate::ID("L", 16);
    log.SubmitTime = now;
    log.GoalID = std::move(logGoalId);
    const bool goalExists = (logGoalIsNew && !goalAt_.Wanted(log.GoalID)) ||
                            goalAt_.First(log.GoalID) != Positions::kNone;
    if (!goalExists) return twerrors::Fail(twerrors::NotFound("Goal"));
    const std::size_t pos = logs_.Append(std::move(log));
    logAt_.Add(logs_.At(pos).ID, pos);
    changed = true;
  }

  if (update.RemoveLog) {
    const std::size_t pos = logAt_.First(*update.RemoveLog);
    if (pos == Positions::kNone) return twerrors::Fail(twerrors::NotFound("Log you're trying to remove"));
    logs_.Remove(pos);
    logAt_.DropFirst(*update.RemoveLog);
    changed = true;
  }

  return changed;
}

}  // namespace

twerrors::Result<bool> Period::ApplyUpdates(std::span<const PeriodUpdate> updates,
                                            const std::function<chrono::Time()>& now) {
  bool changed = false;
  if (updates.size() <= kDirectUpdates) {
    for (const PeriodUpdate& u : updates) {
      TW_ASSIGN(const bool applied, ApplyUpdate(u, u.AddLog ? now() : chrono::Time()));
      changed = changed || applied;
    }
    return changed;
  }
  PeriodEdit edit(*this, updates);
  for (const PeriodUpdate& u : updates) {
    TW_ASSIGN(const bool applied, edit.Apply(u, u.AddLog ? now() : chrono::Time()));
    changed = changed || applied;
  }
  edit.Finish();
  return changed;
}

}  // namespace tidewren::models
