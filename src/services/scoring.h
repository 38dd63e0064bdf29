// Scoring period logs.
#pragma once

#include <memory>

#include "ctx/context.h"
#include "database/database.h"
#include "models/period.h"
#include "models/score.h"
#include "twerrors/twerrors.h"

namespace tidewren::services {

class ScoringService {
 public:
  explicit ScoringService(std::shared_ptr<database::Database> db) : db_(std::move(db)) {}

  // The score of `log` against `period` (the log need not be in the period).
  twerrors::Result<models::Score> ScoreOne(const ctx::Context& c, const models::Period& period,
                                           const models::PeriodLog& log) const;
  // Scores every log of a copy of `period`, stores it with Insert and gives it.
  twerrors::Result<models::Period> ScoreAll(const ctx::Context& c, const models::Period& period) const;
  // Scores every log of a copy of `period` without storing it (each activity read once).
  twerrors::Result<models::Period> Rescore(const ctx::Context& c, const models::Period& period) const;

 private:
  std::shared_ptr<database::Database> db_;
};

std::shared_ptr<ScoringService> NewScoringService(std::shared_ptr<database::Database> db);

}  // namespace tidewren::services
