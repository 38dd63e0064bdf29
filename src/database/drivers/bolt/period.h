// Periods in the bucket "Period", indexed by their UserID and by the activities of their goals.
#pragma once

#include <memory>

#include "database/drivers/bolt/idx.h"
#include "database/drivers/bolt/kv.h"
#include "database/drivers/bolt/prepared.h"
#include "database/repositories/repositories.h"

namespace tidewren::bolt {

class periodRepository final : public repositories::PeriodRepository {
 public:
  periodRepository(std::shared_ptr<kv::Store> db, bolt::index userIdIdx, bolt::index activityIdIdx)
      : db(std::move(db)), userIdIdx(std::move(userIdIdx)), activityIdIdx(std::move(activityIdIdx)) {}

  using repositories::PeriodRepository::Update;

  Result<models::Period> FindID(std::string_view id) override;
  std::optional<std::size_t> StoredBytes(std::string_view id) override;
  Status Insert(const models::Period& period, const repositories::Receipt* receipt = nullptr) override;
  Result<std::vector<models::Period>> List() override;
  Result<std::vector<models::Period>> ListActivity(const models::Activity& activity) override;
  Result<std::vector<models::Period>> ListUser(const models::User& user) override;
  // From the index alone, without reading the periods; IDs whose record is missing left out.
  Result<std::vector<std::string>> ListUserIDs(const models::User& user) override;
  Result<std::vector<models::PeriodPoints>> ListUserPoints(const models::User& user) override;
  Status Remove(const models::Period& period) override;
  Result<models::Period> RemoveChecked(std::string_view id, const repositories::Condition* condition = nullptr,
                                       const repositories::Receipt* receipt = nullptr) override;
  Result<models::Period> Update(std::string_view id, const repositories::PeriodChange& change,
                                const repositories::Condition* condition = nullptr,
                                const repositories::Receipt* receipt = nullptr) override;
  // Only the added logs are encoded; the others' stored bytes are copied (period_logs.cc).
  Result<std::optional<recordcodec::StoredPeriod>> UpdateLogs(std::string_view id,
                                                               const repositories::LogsChange& change,
                                                               const repositories::Condition* condition = nullptr,
                                                               const repositories::Receipt* receipt = nullptr) override;

 private:
  // Adds to `write` the index deltas that bring both indexes in line with `period` (its user
  // and goal activities) under `id`, or take `id` out of them when `period` is null.
  Status prepareIndex(kv::Tx& tx, std::string_view id, const models::Period* period, preparedWrite& write) const;
  // The stored bytes of the period `id` (404 "Period not found" when absent), decoded into
  // `into` and checked against `condition`; valid as long as `tx`.
  Result<std::string_view> readStored(kv::Tx& tx, std::string_view id, const repositories::Condition* condition,
                                      models::Period& into) const;
  // The periods listed under `value` in `idx`, skipping missing records.
  Result<std::vector<models::Period>> listBy(const bolt::index& idx, std::string_view value) const;

  const std::shared_ptr<kv::Store> db;
  const bolt::index userIdIdx;      // "_idx"/"Period"/"UserID"
  const bolt::index activityIdIdx;  // "_idx"/"Period"/"Goals.ActivityID"
};

// The distinct activity IDs of the period's goals, in goal order, each at its first
// occurrence: the values the index by goal activity holds for it.
std::vector<std::string> GoalActivities(const models::Period& p);

// Creates the bucket "Period" and its two indexes when missing.
Result<std::unique_ptr<periodRepository>> newPeriodRepository(std::shared_ptr<kv::Store> db);

}  // namespace tidewren::bolt
