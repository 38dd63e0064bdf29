// Activities in the table activities, listed by their UserID in first-inserted order.
#pragma once

#include <memory>

#include "database/drivers/postgres/pool.h"
#include "database/repositories/repositories.h"

namespace tidewren::postgres {

class activityRepository final : public repositories::ActivityRepository {
 public:
  explicit activityRepository(std::shared_ptr<Pool> db) : db(std::move(db)) {}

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

 // Inserts the encoded activity inside the caller's transaction, as Insert does.
  Status InsertIn(Conn& conn, const models::Activity& activity, std::string_view data) const;

 private:
  // Runs a statement that lists activities.
  Result<std::vector<models::Activity>> list(const Statement& st, std::initializer_list<std::string_view> params);

  const std::shared_ptr<Pool> db;
};

}  // namespace tidewren::postgres
