#include "services/scoring.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "models/activity.h"

namespace tidewren::services {

namespace {

using models::Activity;
using models::Period;
using models::PeriodLog;
using models::Score;
using twerrors::Fail;
using twerrors::NotFound;
using twerrors::Result;

// Gives the activity with the ID, or null when it cannot be read for any reason.
using ActivityLookup = std::function<const Activity*(const std::string& id)>;

// A lookup that reads the activity from the store on every call, keeping the last one in `holder`.
ActivityLookup readEachTime(database::Database& db, const ctx::Context& c, std::optional<Activity>& holder) {
  return [&db, &c, &holder](const std::string& id) -> const Activity* {
    auto activity = db.Activities().FindID(c, id);
    if (!activity) return nullptr;
    holder = std::move(*activity);
    return &*holder;
  };
}

// True when `log` earns its activity's daily bonus in `period`: it is the first log of its
// goal, in list order, among the period's logs on its UTC day (a log not yet in the period
// earns it when no log of its goal lies on that day).
bool earnsDailyBonus(const Period& period, const PeriodLog& log) {
  if (!period.Logs) return true;
  const std::int64_t day = log.Date.UTCDayStart();
  for (const PeriodLog& other : *period.Logs) {
    if (other.Date.UTCDayStart() != day) continue;
    if (other.ID == log.ID) return true;
    if (other.GoalID == log.GoalID) return false;
  }
  return true;
}

// Scores `log` against `period`, reading the goal's activity through `lookup`.
// The checks run in a fixed order so that a log with several faults reports the first.
Result<Score> scoreLog(const Period& period, const PeriodLog& log, const ActivityLookup& lookup) {
  const models::PeriodGoal* goal = period.Goal(log.GoalID);
  if (!goal) return Fail(NotFound("Goal"));

  const Activity* activity = lookup(goal->ActivityID);
  if (!activity || activity->UserID != period.UserID) return Fail(NotFound("Goal's Activity"));

  const models::SubActivity* sub = activity->SubActivity(log.SubActivityID);
  if (!sub) return Fail(NotFound("Goal's Sub-Activity"));

  Score score;
  score.ActivityScore = sub->Value;
  score.Amount = log.Amount;

  if (!log.SubGoalID.empty()) {
    const models::PeriodSubGoal* sub_goal = goal->SubGoal(log.SubGoalID);
    if (!sub_goal) return Fail(NotFound("Sub-Goal"));
    score.SubGoalMultiplier = sub_goal->Multiplier;
  }

  if (activity->DailyBonus > 0 && earnsDailyBonus(period, log)) score.DailyBonus = activity->DailyBonus;

  score.Calc();
  return score;
}

// Scores every log of a copy of `period`, each against the copy as it stands.
Result<Period> scoreCopy(const Period& period, const ActivityLookup& lookup) {
  Period copy = period.Copy();
  const std::size_t count = copy.Logs->size();
  for (std::size_t i = 0; i < count; ++i) {
    auto score = scoreLog(copy, (*copy.Logs)[i], lookup);
    if (!score) return Fail(score.error());
    (*copy.Logs)[i].Score = std::move(*score);
  }
  return copy;
}

}  // namespace

Result<Score> ScoringService::ScoreOne(const ctx::Context& c, const Period& period, const PeriodLog& log) const {
  std::optional<Activity> holder;
  return scoreLog(period, log, readEachTime(*db_, c, holder));
}

Result<Period> ScoringService::ScoreAll(const ctx::Context& c, const Period& period) const {
  // Each log reads its activity afresh, as a single ScoreOne would.
  std::optional<Activity> holder;
  auto scored = scoreCopy(period, readEachTime(*db_, c, holder));
  if (!scored) return scored;
  if (auto stored = db_->Periods().Insert(c, *scored); !stored) return Fail(stored.error());
  return scored;
}

Result<Period> ScoringService::Rescore(const ctx::Context& c, const Period& period) const {
  // Each distinct activity is read once for the whole period; a failed read is remembered too.
  std::map<std::string, std::optional<Activity>, std::less<>> cache;
  ActivityLookup lookup = [&](const std::string& id) -> const Activity* {
    auto it = cache.find(id);
    if (it == cache.end()) {
      auto activity = db_->Activities().FindID(c, id);
      it = cache.emplace(id, activity ? std::optional<Activity>(std::move(*activity)) : std::nullopt).first;
    }
    return it->second ? &*it->second : nullptr;
  };
  return scoreCopy(period, lookup);
}

std::shared_ptr<ScoringService> NewScoringService(std::shared_ptr<database::Database> db) {
  return std::make_shared<ScoringService>(std::move(db));
}

}  // namespace tidewren::services
