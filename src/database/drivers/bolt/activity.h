// Activities in the bucket "Activity", indexed by their UserID.
#pragma once

#include <memory>

#include "database/drivers/bolt/idx.h"
#include "database/drivers/bolt/kv.h"
#include "database/drivers/bolt/prepared.h"
#include "database/repositories/repositories.h"

namespace tidewren::bolt {

class activityRepository final : public repositories::ActivityRepository {
 public:
  activityRepository(std::shared_ptr<kv::Store> db, bolt::index userIdIdx)
      : db(std::move(db)), userIdIdx(std::move(userIdIdx)) {}

  Result<models::Activity> FindID(std::string_view id) override;
  Status Insert(const models::Activity& activity, const repositories::Receipt* receipt = nullptr) override;
  Result<std::vector<models::Activity>> List() override;
  Result<std::vector<models::Activity>> ListUser(const models::User& user) override;
  Status Remove(const models::Activity& activity) override;
  Status RemoveUnused(const models::Activity& activity, const repositories::Condition* condition = nullptr,
                      const repositories::Receipt* receipt = nullptr) override;
  Result<models::Activity> Update(const models::Activity& activity,
                                  const std::vector<models::ActivityUpdate>& updates,
                                  const repositories::Condition* condition = nullptr,
                                  const repositories::Receipt* receipt = nullptr) override;

 private:
  // Adds to `write` the deletion of the activity and its removal from the index.
  Status prepareRemove(kv::Tx& tx, const models::Activity& activity, preparedWrite& write) const;

  const std::shared_ptr<kv::Store> db;
  const bolt::index userIdIdx;  // "_idx"/"Activity"/"UserID"
  // The period indexes by goal activity and by user, read by RemoveUnused; the period
  // repository owns them.
  const bolt::index periodActivityIdIdx{{"_idx", "Period", "Goals.ActivityID"}};
  const bolt::index periodUserIdIdx{{"_idx", "Period", "UserID"}};
};

// Creates the bucket "Activity" and its index when missing.
Result<std::unique_ptr<activityRepository>> newActivityRepository(std::shared_ptr<kv::Store> db);

}  // namespace tidewren::bolt
