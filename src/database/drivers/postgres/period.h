// Periods in the table periods, listed by their UserID, and by the activities of their goals
// through period_goal_activities, each list in first-got order.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/drivers/postgres/pool.h"
#include "database/repositories/repositories.h"
#include "twerrors/try.h"

namespace tidewren::postgres {

class periodRepository final : public repositories::PeriodRepository {
 public:
  explicit periodRepository(std::shared_ptr<Pool> db) : db(std::move(db)) {}

  using repositories::PeriodRepository::Update;

  Result<models::Period> FindID(std::string_view id) override;
  Status Insert(const models::Period& period, const repositories::Receipt* receipt = nullptr) override;
  Result<std::vector<models::Period>> List() override;
  Result<std::vector<models::Period>> ListActivity(const models::Activity& activity) override;
  Result<std::vector<models::Period>> ListUser(const models::User& user) override;
  // The IDs alone, without reading the periods.
  Result<std::vector<std::string>> ListUserIDs(const models::User& user) override;
  Status Remove(const models::Period& period) override;
  Result<models::Period> RemoveChecked(std::string_view id, const repositories::Condition* condition = nullptr,
                                       const repositories::Receipt* receipt = nullptr) override;
  Result<models::Period> Update(std::string_view id, const repositories::PeriodChange& change,
                                const repositories::Condition* condition = nullptr,
                                const repositories::Receipt* receipt = nullptr) override;

 // Inserts the encoded period inside the caller's transaction, as Insert does.
  Status InsertIn(Conn& conn, const models::Period& period, std::string_view data) const {
    TW_TRY(checkPeriodKey(period.ID));
    return store(conn, period, data, std::nullopt);
  }

 private:
  // 400 for an ID the table cannot key, as Insert refuses it.
  static Status checkPeriodKey(std::string_view id);
  // Locks the row of the period `id` for update (404 "Period not found" when absent) and
  // decodes it into `into`, checked against `condition`, in the caller's transaction.
  Status lockStored(Conn& conn, std::string_view id, const repositories::Condition* condition,
                    models::Period& into) const;
  // What the table holds of a period besides its payload.
  struct Keys {
    std::string UserID;
    std::vector<std::string> GoalActivities;  // distinct, non-empty, in goal order
  };
  // Writes the encoded period and brings its owner and goal activities in line, inside the
  // caller's transaction. `before` is what is stored until now, when known.
  Status store(Conn& conn, const models::Period& period, std::string_view data,
               const std::optional<Keys>& before) const;
  // Runs a statement that lists periods.
  Result<std::vector<models::Period>> list(const Statement& st, std::initializer_list<std::string_view> params);

  const std::shared_ptr<Pool> db;
};

}  // namespace tidewren::postgres
