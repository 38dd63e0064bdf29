// Storing a batch of new activities and periods in one transaction.
#pragma once

#include <memory>

#include "database/drivers/postgres/activity.h"
#include "database/drivers/postgres/period.h"
#include "database/drivers/postgres/pool.h"
#include "database/repositories/repositories.h"

namespace tidewren::postgres {

// Writes through the activity and period repositories' own statements, so that the owner
// and goal-activity columns are kept as theirs keep them.
// REQUIRES: the repositories outlive it.
class importRepository final : public repositories::ImportRepository {
 public:
  importRepository(std::shared_ptr<Pool> db, const activityRepository& activities, const periodRepository& periods)
      : db(std::move(db)), activities(activities), periods(periods) {}

  Status InsertAll(const std::vector<models::Activity>& activities,
                   const std::vector<models::Period>& periods, const repositories::Receipt* receipt = nullptr) override;

 private:
  const std::shared_ptr<Pool> db;
  const activityRepository& activities;
  const periodRepository& periods;
};

}  // namespace tidewren::postgres
