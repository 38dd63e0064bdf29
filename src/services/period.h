// A user's periods: listing, reading and removing them, the rules of a new period, and a
// change made of an update list with its added logs scored and, when the updates make the
// scores stale, every log scored again, stored all or nothing.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "chrono/time.h"
#include "database/database.h"
#include "models/activity.h"
#include "models/period.h"
#include "models/summary.h"
#include "models/user.h"
#include "twerrors/twerrors.h"

namespace tidewren::services {

// Shared by all requests; holds nothing that changes after construction.
class PeriodService {
 public:
  // `clock` gives the submit time of added logs (tests inject one); defaults to the system clock.
  explicit PeriodService(std::shared_ptr<database::Database> db, std::function<chrono::Time()> clock = nullptr);

  // The owner's periods, sorted by start (models::PeriodsByFrom).
  [[nodiscard]] twerrors::Result<std::vector<models::Period>> List(const models::User& owner) const;

  // A period of List without its logs (Logs null), and what they came to.
  struct Summarised {
    models::Period period;
    models::PeriodSummary summary;
  };
  // The owner's periods as List gives them, each summarised (Summarise).
  [[nodiscard]] twerrors::Result<std::vector<Summarised>> ListSummarised(const models::User& owner) const;

  // One period with the activities its goals name, each once, in order of first use.
  struct WithActivities {
    models::Period period;
    std::vector<models::Activity> activities;
  };
  // The owner's period `id` and its activities: 404 "Period not found" for a missing period or
  // another user's, 404 "Activity not found" when a goal names an activity the owner lacks.
  [[nodiscard]] twerrors::Result<WithActivities> Get(const models::User& owner, std::string_view id) const;

  // A cheap hint of how large the stored period `id` is, whoever owns it
  // (PeriodRepository::StoredBytes); nullopt when the store cannot tell.
  std::optional<std::size_t> StoredBytes(std::string_view id) const;

  // Removes the owner's period `id` with its logs (404 as Get) and gives it as it was.
  // `condition` (If-Match) is checked and `receipt` stored in the same write.
  [[nodiscard]] twerrors::Result<models::Period> Remove(const models::User& owner, std::string_view id,
                                                        const repositories::Condition* condition = nullptr,
                                                        const repositories::Receipt* receipt = nullptr) const;

  // Stores `period` as a new period of `owner`: fresh identifiers, tags without repeats, no
  // logs (they come only through Update, scored), and every list present. Gives it as stored.
  [[nodiscard]] twerrors::Result<models::Period> Create(const models::User& owner, models::Period period,
                                                        const repositories::Receipt* receipt = nullptr) const;

  // Applies the update list to `owner`'s period `id` as one change: 404 "Period not found" for
  // a missing period or another user's; each added log scored against the period as stored
  // before the change; then the updates in order. When they replace or remove a goal, the
  // logs of removed goals go and every log is scored again. The first failure (an update, a
  // score) is the answer and nothing is stored. Gives the period as it then stands.
  [[nodiscard]] twerrors::Result<models::Period> Update(const models::User& owner, std::string_view id,
                                                        const std::vector<models::PeriodUpdate>& updates,
                                                        const repositories::Condition* condition = nullptr,
                                                        const repositories::Receipt* receipt = nullptr) const;

  // Update for an update list that only adds and removes logs, on a store that changes such a
  // period without decoding its other logs: the same checks, scores, errors and stored bytes,
  // given as the period's record. None when the list or the store is not such (Update then).
  // `condition` and `receipt` as for Update, the receipt's answer by its OfStoredPeriod.
  [[nodiscard]] twerrors::Result<std::optional<recordcodec::StoredPeriod>> UpdateLogs(
      const models::User& owner, std::string_view id, const std::vector<models::PeriodUpdate>& updates,
      const repositories::Condition* condition = nullptr, const repositories::Receipt* receipt = nullptr) const;

 private:
  const std::shared_ptr<database::Database> db_;
  const std::function<chrono::Time()> clock_;
};

}  // namespace tidewren::services
