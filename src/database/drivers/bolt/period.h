// Periods in the bucket "Period", indexed by their UserID and by the activities of their goals.
#pragma once

#include <memory>

#include "database/drivers/bolt/idx.h"
#include "database/drivers/bolt/kv.h"
#include "database/repositories/repositories.h"

namespace tidewren::bolt {

class periodRepository final : public repositories::PeriodRepository {
 public:
  periodRepository(std::shared_ptr<kv::Store> db, bolt::index userIdIdx, bolt::index activityIdIdx)
      : db(std::move(db)), userIdIdx(std::move(userIdIdx)), activityIdIdx(std::move(activityIdIdx)) {}

  using repositories::PeriodRepository::Update;

  Result<models::Period> FindID(const ctx::Context& c, std::string_view id) override;
  std::optional<std::size_t> StoredBytes(const ctx::Context& c, std::string_view id) override;
  Status Insert(const ctx::Context& c, const models::Period& period) override;
  Result<std::vector<models::Period>> List(const ctx::Context& c) override;
  Result<std::vector<models::Period>> ListActivity(const ctx::Context& c, const models::Activity& activity) override;
  Result<std::vector<models::Period>> ListUser(const ctx::Context& c, const models::User& user) override;
  Status Remove(const ctx::Context& c, const models::Period& period) override;
  Result<models::Period> Update(const ctx::Context& c, const models::Period& period,
                                const std::vector<models::PeriodUpdate>& updates,
                                const repositories::Rescorer& rescore,
                                const repositories::Preparer& prepare) override;

 private:
  // Brings both indexes in line with the period's user and goal activities.
  Status index(kv::Tx& tx, const models::Period& period) const;
  // Takes the period out of both indexes.
  Status unIndex(kv::Tx& tx, const models::Period& period) const;
  // The periods listed under `value` in `idx`, skipping missing records.
  Result<std::vector<models::Period>> listBy(const bolt::index& idx, std::string_view value) const;

  const std::shared_ptr<kv::Store> db;
  const bolt::index userIdIdx;      // "_idx"/"Period"/"UserID"
  const bolt::index activityIdIdx;  // "_idx"/"Period"/"Goals.ActivityID"
};

// Creates the bucket "Period" and its two indexes when missing.
Result<std::unique_ptr<periodRepository>> newPeriodRepository(std::shared_ptr<kv::Store> db);

}  // namespace tidewren::bolt
