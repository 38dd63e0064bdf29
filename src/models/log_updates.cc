// Updates that only add and remove logs, applied to logs kept apart from their period.
#include "internal/generate/id.h"
#include "models/period.h"

namespace tidewren::models {

bool OnlyLogUpdates(std::span<const PeriodUpdate> updates) {
  for (const PeriodUpdate& u : updates) {
    if (u.SetFrom || u.SetTo || u.SetName || u.AddGoal || u.ReplaceGoal || u.RemoveGoal || u.AddTag || u.RemoveTag) {
      return false;
    }
  }
  return true;
}

// The AddLog and RemoveLog steps of ApplyUpdate, in its order.
twerrors::Result<bool> ApplyLogUpdates(const Period& head, std::span<const PeriodUpdate> updates,
                                       const std::function<chrono::Time()>& now, LogEdits& logs) {
  bool changed = false;
  for (const PeriodUpdate& update : updates) {
    if (update.AddLog) {
      PeriodLog log = *update.AddLog;
      log.SubmitTime = now();
      log.ID = generate::ID("L", 16);
      if (head.Goal(log.GoalID) == nullptr) return twerrors::Fail(twerrors::NotFound("Goal"));
      logs.Append(std::move(log));
      changed = true;
    }
    if (update.RemoveLog) {
      if (!logs.RemoveFirst(*update.RemoveLog)) {
        return twerrors::Fail(twerrors::NotFound("Log you're trying to remove"));
      }
      changed = true;
    }
  }
  return changed;
}

}  // namespace tidewren::models
