#include "services/scoring.h"

#include <algorithm>
#include <utility>

#include "models/activity.h"
#include "twerrors/try.h"

namespace tidewren::services {

namespace {

using models::Activity;
using models::Period;
using models::PeriodLog;
using models::Score;
using twerrors::Fail;
using twerrors::NotFound;
using twerrors::Result;

// Reads activities from the repository, one read per call.
class repositoryReads final : public repositories::Reads {
 public:
  explicit repositoryReads(database::Database& db) : db_(db) {}
  Result<Activity> FindActivity(std::string_view id) override { return db_.Activities().FindID(id); }

 private:
  database::Database& db_;
};

// Whether a log of `goal` lies on the UTC day that starts at `day`.
[[gnu::noinline]] bool anyOnDay(const std::vector<PeriodLog>& logs, const std::string& goal, std::int64_t day) {
  return std::ranges::any_of(logs, [&](const PeriodLog& l) { return l.GoalID == goal && l.Date.UTCDayStart() == day; });
}

}  // namespace

const Activity* PeriodScorer::activity(const std::string& id) {
  auto it = activities_.find(id);
  if (it == activities_.end()) {
    // A failed read counts as missing, and is remembered as such.
    auto read = reads_.FindActivity(id);
    std::optional<Activity> kept;
    if (read && read->UserID == period_.UserID) kept = std::move(*read);
    it = activities_.emplace(id, std::move(kept)).first;
  }
  return it->second ? &*it->second : nullptr;
}

// Two rules, through the first position of each (goal, day) and (ID, day) among the period's
// logs. By place: a log earns the bonus when no log of its goal on its day comes before it.
// By ID (ScoreOne): walking the period's logs of the log's UTC day in list order, the first
// that has the log's ID grants the bonus and the first other one of its goal refuses it; a
// walk that meets neither grants it. With unique IDs the two agree for every log of the period.
const PeriodScorer::FirstOnDay& PeriodScorer::firstOnDay(std::optional<FirstOnDay>& map,
                                                        std::string PeriodLog::*key) const {
  if (map) return *map;
  map.emplace();
  if (period_.Logs) {
    map->reserve(period_.Logs->size());
    for (std::size_t i = 0; i < period_.Logs->size(); ++i) {
      const PeriodLog& other = (*period_.Logs)[i];
      map->try_emplace(DayKey{other.*key, other.Date.UTCDayStart()}, i);
    }
  }
  return *map;
}

bool PeriodScorer::earnsDailyBonus(const PeriodLog& log, std::optional<std::size_t> position) {
  const std::int64_t day = log.Date.UTCDayStart();
  if (storedLogs_ && position) return !storedLogs_->StoredOnDay(log.GoalID, day);
  // The first few logs added at the end walk the logs for one of their goal on their day, which
  // costs less than the table of every (goal, day) of a large period; more build the table.
  if (!firstByGoal_ && position && period_.Logs && *position >= period_.Logs->size() && walks_ < kMaxWalks) {
    ++walks_;
    return !anyOnDay(*period_.Logs, log.GoalID, day);
  }
  const FirstOnDay& byGoal = firstOnDay(firstByGoal_, &PeriodLog::GoalID);
  auto g = byGoal.find(DayKey{log.GoalID, day});
  if (g == byGoal.end()) return true;
  if (position) return g->second >= *position;
  const FirstOnDay& byID = firstOnDay(firstByID_, &PeriodLog::ID);
  auto d = byID.find(DayKey{log.ID, day});
  return d != byID.end() && d->second <= g->second;
}

// The checks run in a fixed order so that a log with several faults reports the first.
Result<Score> PeriodScorer::score(const PeriodLog& log, std::optional<std::size_t> position) {
  const models::PeriodGoal* g = goals_.Goal(log.GoalID);
  if (!g) return Fail(NotFound("Goal"));

  const Activity* a = activity(g->ActivityID);
  if (!a) return Fail(NotFound("Goal's Activity"));

  const models::SubActivity* sub = a->SubActivity(log.SubActivityID);
  if (!sub) return Fail(NotFound("Goal's Sub-Activity"));

  Score s;
  s.ActivityScore = sub->Value;
  s.Amount = log.Amount;

  if (!log.SubGoalID.empty()) {
    const models::PeriodSubGoal* sg = goals_.SubGoal(*g, log.SubGoalID);
    if (!sg) return Fail(NotFound("Sub-Goal"));
    s.SubGoalMultiplier = sg->Multiplier;
  }

  if (a->DailyBonus > 0 && earnsDailyBonus(log, position)) s.DailyBonus = a->DailyBonus;

  s.Calc();
  return s;
}

twerrors::Status ScoreEveryLog(Period& period, repositories::Reads& reads) {
  if (!period.Tags) period.Tags.emplace();
  if (!period.Goals) period.Goals.emplace();
  if (!period.Logs) period.Logs.emplace();
  PeriodScorer scorer(period, reads);
  for (std::size_t i = 0; i < period.Logs->size(); ++i) {
    TW_ASSIGN((*period.Logs)[i].Score, scorer.ScoreAt(i));
  }
  return {};
}

Result<Score> ScoringService::ScoreOne(const Period& period, const PeriodLog& log) const {
  repositoryReads reads(*db_);
  return PeriodScorer(period, reads).ScoreLog(log);
}

Result<Period> ScoringService::ScoreAll(const Period& period) const {
  repositoryReads reads(*db_);
  Period copy = period.Copy();
  TW_TRY(ScoreEveryLog(copy, reads));
  TW_TRY(db_->Periods().Insert(copy));
  return copy;
}

std::shared_ptr<ScoringService> NewScoringService(std::shared_ptr<database::Database> db) {
  return std::make_shared<ScoringService>(std::move(db));
}

}  // namespace tidewren::services
