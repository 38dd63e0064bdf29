// Scoring period logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "database/database.h"
#include "database/repositories/repositories.h"
#include "models/goal_index.h"
#include "models/period.h"
#include "models/score.h"
#include "twerrors/twerrors.h"

namespace tidewren::services {

// Scores logs against one period as it stands, reading the goals' activities through `reads`.
// Each goal, sub-goal and activity is looked up once, and the first log of each goal (and of
// each ID) on each UTC day is found once for the whole period, so that every score after the
// first costs the same whatever the period's size.
// REQUIRES: `period` and `reads` outlive the scorer; the period's goals and its logs' IDs,
// goals and dates do not change while it is used (their scores may).
class PeriodScorer {
 public:
  PeriodScorer(const models::Period& period, repositories::Reads& reads)
      : period_(period), reads_(reads), goals_(period) {}
  // Against a period whose logs are kept apart (`period` has none): only ScoreNewLog, with
  // `logs` telling whether a log of a goal lies on a day.
  PeriodScorer(const models::Period& period, repositories::Reads& reads, const repositories::StoredLogEdits& logs)
      : period_(period), reads_(reads), goals_(period), storedLogs_(&logs) {}

  // The score of a log as ScoreOne gives it against the period, whether or not it is one of
  // the period's logs (its ID decides the daily bonus when the period holds a log of that ID
  // on its day).
  twerrors::Result<models::Score> ScoreLog(const models::PeriodLog& log) { return score(log, std::nullopt); }
  // The score of the period's log at `position` (< the number of logs) by its place: it earns
  // the daily bonus exactly when no earlier log of its goal lies on its UTC day, whatever IDs
  // the logs carry. Every re-score goes this way.
  twerrors::Result<models::Score> ScoreAt(std::size_t position) { return score((*period_.Logs)[position], position); }
  // The score of a log being added at the end of the period: by the same rule, it earns the
  // daily bonus exactly when no log of its goal lies on its day, whatever ID it carries.
  twerrors::Result<models::Score> ScoreNewLog(const models::PeriodLog& log) {
    return score(log, period_.Logs ? period_.Logs->size() : 0);
  }

 private:
  using DayKey = std::pair<std::string_view, std::int64_t>;
  struct DayKeyHash {
    // Not noexcept, so that the table keeps each hash beside its key and compares those first.
    std::size_t operator()(const DayKey& k) const {
      // The day mixed in fully: days are multiples of 86,400, which a plain product would
      // leave clustered.
      std::uint64_t h = static_cast<std::uint64_t>(k.second) * 0x9e3779b97f4a7c15ull;
      h ^= h >> 29;
      return std::hash<std::string_view>{}(k.first) ^ static_cast<std::size_t>(h * 0xbf58476d1ce4e5b9ull);
    }
  };
  using FirstOnDay = std::unordered_map<DayKey, std::size_t, DayKeyHash>;

  // `position`: where the log stands (or would stand) among the period's logs, which alone
  // decides its daily bonus; none to let its ID decide (ScoreLog).
  twerrors::Result<models::Score> score(const models::PeriodLog& log, std::optional<std::size_t> position);
  // The goal's activity when it can be read and is the period owner's, else null.
  const models::Activity* activity(const std::string& id);
  bool earnsDailyBonus(const models::PeriodLog& log, std::optional<std::size_t> position);
  // The first position of each (goal or ID, UTC day) among the period's logs.
  const FirstOnDay& firstOnDay(std::optional<FirstOnDay>& map, std::string models::PeriodLog::*key) const;

  const models::Period& period_;
  repositories::Reads& reads_;
  const models::GoalIndex goals_;
  // Built on first use.
  std::unordered_map<std::string, std::optional<models::Activity>> activities_;
  std::optional<FirstOnDay> firstByGoal_, firstByID_;
  const repositories::StoredLogEdits* storedLogs_ = nullptr;
  // Logs added at the end scored by a walk over the logs so far (earnsDailyBonus).
  static constexpr int kMaxWalks = 4;
  int walks_ = 0;
};

// Scores every log of `period` in place, from the first to the last, each by its place in the
// period (ScoreAt; the scores set on earlier logs play no part). The first failure stops it and
// is given; the period is then partly scored. Makes the period's three lists present, as a
// copy has them.
twerrors::Status ScoreEveryLog(models::Period& period, repositories::Reads& reads);

// Scoring through the database: the activities are read from the repository as they are needed.
class ScoringService {
 public:
  explicit ScoringService(std::shared_ptr<database::Database> db) : db_(std::move(db)) {}

  // The score of `log` against `period` (the log need not be in the period).
  [[nodiscard]] twerrors::Result<models::Score> ScoreOne(const models::Period& period,
                                                         const models::PeriodLog& log) const;
  // Scores every log of a copy of `period` (ScoreEveryLog), stores it with Insert and gives it.
  [[nodiscard]] twerrors::Result<models::Period> ScoreAll(const models::Period& period) const;

 private:
  std::shared_ptr<database::Database> db_;
};

std::shared_ptr<ScoringService> NewScoringService(std::shared_ptr<database::Database> db);

}  // namespace tidewren::services
