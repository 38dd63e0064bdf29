#include "services/period.h"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>

#include "services/owned.h"
#include "services/scoring.h"
#include "services/tally.h"
#include "twerrors/try.h"

namespace tidewren::services {

namespace {

using models::Period;
using models::PeriodUpdate;
using twerrors::Result;

// Drops the logs whose goal is no longer in the period: a removed goal takes its logs with it.
// Logs naming a sub-goal that their goal no longer has are kept (scoring refuses them).
void dropLogsOfRemovedGoals(Period& period) {
  if (!period.Logs) return;
  std::unordered_set<std::string_view> goals;
  if (period.Goals) {
    goals.reserve(period.Goals->size());
    for (const models::PeriodGoal& g : *period.Goals) goals.insert(g.ID);
  }
  std::erase_if(*period.Logs, [&goals](const models::PeriodLog& log) { return !goals.contains(log.GoalID); });
}

// Makes the period's lists present: a new period never carries null tags, goals, sub-goals or logs.
void makeListsPresent(Period& period) {
  if (!period.Tags) period.Tags.emplace();
  if (!period.Goals) period.Goals.emplace();
  for (models::PeriodGoal& goal : *period.Goals) {
    if (!goal.SubGoals) goal.SubGoals.emplace();
  }
  if (!period.Logs) period.Logs.emplace();
}

// The whole change of one PATCH on the stored period `p`, owned by `owner`: a pure function
// of the stored state (and of fresh identifiers and the clock), as a change must be.
Result<bool> change(Period& p, repositories::Reads& reads, const models::User& owner,
                    const std::vector<PeriodUpdate>& updates, const std::function<chrono::Time()>& clock) {
  TW_TRY(CheckOwned(p, owner.ID, "Period"));
  // Every added log is scored against the period as stored, before any update applies.
  std::vector<PeriodUpdate> scored;
  const std::vector<PeriodUpdate>* apply = &updates;
  {
    PeriodScorer scorer(p, reads);
    for (std::size_t i = 0; i < updates.size(); ++i) {
      if (!updates[i].AddLog) continue;
      if (scored.empty()) scored = updates;
      TW_ASSIGN(scored[i].AddLog->Score, scorer.ScoreNewLog(*updates[i].AddLog));
      apply = &scored;
    }
  }
  TW_ASSIGN(const bool changed, p.ApplyUpdates(*apply, clock));
  if (!changed) return false;
  if (p.ShouldReScore) {
    dropLogsOfRemovedGoals(p);
    TW_TRY(ScoreEveryLog(p, reads));
  }
  return true;
}

// The change of an update list that only adds and removes logs, on the period kept apart from
// its logs: the steps of `change` without the re-scoring, which such a list never asks for.
Result<bool> changeLogs(const Period& head, repositories::StoredLogEdits& logs, repositories::Reads& reads,
                        const models::User& owner, const std::vector<PeriodUpdate>& updates,
                        const std::function<chrono::Time()>& clock) {
  TW_TRY(CheckOwned(head, owner.ID, "Period"));
  std::vector<PeriodUpdate> scored;
  const std::vector<PeriodUpdate>* apply = &updates;
  {
    PeriodScorer scorer(head, reads, logs);
    for (std::size_t i = 0; i < updates.size(); ++i) {
      if (!updates[i].AddLog) continue;
      if (scored.empty()) scored = updates;
      TW_ASSIGN(scored[i].AddLog->Score, scorer.ScoreNewLog(*updates[i].AddLog));
      apply = &scored;
    }
  }
  return models::ApplyLogUpdates(head, *apply, clock, logs);
}

}  // namespace

Result<std::optional<recordcodec::StoredPeriod>> PeriodService::UpdateLogs(
    const models::User& owner, std::string_view id, const std::vector<PeriodUpdate>& updates,
    const repositories::Condition* condition, const repositories::Receipt* receipt) const {
  if (!models::OnlyLogUpdates(updates)) return std::nullopt;
  return db_->Periods().UpdateLogs(
      id,
      [&](const Period& head, repositories::StoredLogEdits& logs, repositories::Reads& reads) {
        return changeLogs(head, logs, reads, owner, updates, clock_);
      },
      condition, receipt);
}

PeriodService::PeriodService(std::shared_ptr<database::Database> db, std::function<chrono::Time()> clock)
    : db_(std::move(db)), clock_(clock ? std::move(clock) : [] { return chrono::Time::Now(); }) {}

Result<std::vector<Period>> PeriodService::List(const models::User& owner) const {
  TW_ASSIGN(std::vector<Period> periods, db_->Periods().ListUser(owner));
  std::sort(periods.begin(), periods.end(), models::PeriodsByFrom);
  return periods;
}

Result<std::vector<PeriodService::Summarised>> PeriodService::ListSummarised(const models::User& owner) const {
  TW_ASSIGN(std::vector<Period> periods, List(owner));
  std::vector<Summarised> out;
  out.reserve(periods.size());
  for (Period& p : periods) {
    models::PeriodSummary summary = Summarise(p);
    p.Logs.reset();
    out.push_back({std::move(p), std::move(summary)});
  }
  return out;
}

Result<PeriodService::WithActivities> PeriodService::Get(const models::User& owner, std::string_view id) const {
  WithActivities out;
  TW_ASSIGN(out.period, FindOwned(db_->Periods(), id, owner.ID, "Period"));
  std::set<std::string, std::less<>> seen;
  for (const models::PeriodGoal& goal : out.period.Goals.value_or(std::vector<models::PeriodGoal>{})) {
    if (!seen.insert(goal.ActivityID).second) continue;
    TW_ASSIGN(models::Activity activity, FindOwned(db_->Activities(), goal.ActivityID, owner.ID, "Activity"));
    out.activities.push_back(std::move(activity));
  }
  return out;
}

std::optional<std::size_t> PeriodService::StoredBytes(std::string_view id) const {
  return db_->Periods().StoredBytes(id);
}

Result<Period> PeriodService::Remove(const models::User& owner, std::string_view id,
                                     const repositories::Condition* condition,
                                     const repositories::Receipt* receipt) const {
  TW_ASSIGN(Period period, FindOwned(db_->Periods(), id, owner.ID, "Period"));
  if (condition || receipt) return db_->Periods().RemoveChecked(id, condition, receipt);
  TW_TRY(db_->Periods().Remove(period));
  return period;
}

Result<Period> PeriodService::Create(const models::User& owner, Period period,
                                     const repositories::Receipt* receipt) const {
  period.GenerateIDs();
  period.RemoveDuplicateTags();
  period.UserID = owner.ID;
  period.Logs.emplace();  // logs come only through Update, where they are scored
  period.ShouldReScore = false;
  makeListsPresent(period);
  TW_TRY(db_->Periods().Insert(period, receipt));
  return period;
}

Result<Period> PeriodService::Update(const models::User& owner, std::string_view id,
                                     const std::vector<PeriodUpdate>& updates,
                                     const repositories::Condition* condition,
                                     const repositories::Receipt* receipt) const {
  return db_->Periods().Update(
      id, [&](Period& p, repositories::Reads& reads) { return change(p, reads, owner, updates, clock_); }, condition,
      receipt);
}

}  // namespace tidewren::services
