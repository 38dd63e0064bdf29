// Storing a batch of new activities and periods in one write, indexes included.
#pragma once

#include <memory>

#include "database/drivers/bolt/idx.h"
#include "database/drivers/bolt/kv.h"
#include "database/repositories/repositories.h"

namespace tidewren::bolt {

class importRepository final : public repositories::ImportRepository {
 public:
  explicit importRepository(std::shared_ptr<kv::Store> db) : db(std::move(db)) {}

  // Prepared on a read snapshot (encoding, and each index entry's final bytes: a user's list
  // is rewritten once however many records join it), then one commit that checks no record
  // took one of the IDs and no entry changed meanwhile, and only puts.
  Status InsertAll(const std::vector<models::Activity>& activities,
                   const std::vector<models::Period>& periods, const repositories::Receipt* receipt = nullptr) override;

 private:
  const std::shared_ptr<kv::Store> db;
  // The indexes the activity and period repositories own; the same paths.
  const bolt::index activityUserIdIdx{{"_idx", "Activity", "UserID"}};
  const bolt::index periodUserIdIdx{{"_idx", "Period", "UserID"}};
  const bolt::index periodActivityIdIdx{{"_idx", "Period", "Goals.ActivityID"}};
};

}  // namespace tidewren::bolt
