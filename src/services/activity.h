// A user's activities: listing, reading, making, changing and removing them, and the rule that
// an activity in use by one of the owner's periods stays.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "models/activity.h"
#include "models/user.h"
#include "twerrors/twerrors.h"

namespace tidewren::services {

// Shared by all requests; holds nothing that changes after construction.
class ActivityService {
 public:
  explicit ActivityService(std::shared_ptr<database::Database> db) : db_(std::move(db)) {}

  // The user's activities, sorted by name (models::ActivitiesByName).
  [[nodiscard]] twerrors::Result<std::vector<models::Activity>> List(const models::User& user) const;
  // One of the user's activities; 404 "Activity not found" when missing or another user's.
  [[nodiscard]] twerrors::Result<models::Activity> Get(const models::User& user, std::string_view id) const;
  // Stores `activity` as a new one of `user`, with fresh identifiers; gives it as stored.
  // `receipt`: an idempotency key stored in the same write (none: none).
  [[nodiscard]] twerrors::Result<models::Activity> Create(const models::User& user, models::Activity activity,
                                                          const repositories::Receipt* receipt = nullptr) const;
  // Applies the update list to the user's activity `id` (404 as Get); gives it as it then stands.
  // `condition` (If-Match) is checked and `receipt` stored in the same write.
  [[nodiscard]] twerrors::Result<models::Activity> Update(const models::User& user, std::string_view id,
                                                          const std::vector<models::ActivityUpdate>& updates,
                                                          const repositories::Condition* condition = nullptr,
                                                          const repositories::Receipt* receipt = nullptr) const;
  // Removes the user's activity `id` (404 as Get) and gives it as it was, unless a stored
  // period of the user has a goal for it: then 412 "You cannot delete an activity that's in
  // use." and nothing changes. Periods of other users naming it do not count, nor index
  // entries whose period record is gone.
  // `condition` and `receipt` as for Update.
  [[nodiscard]] twerrors::Result<models::Activity> Remove(const models::User& user, std::string_view id,
                                                          const repositories::Condition* condition = nullptr,
                                                          const repositories::Receipt* receipt = nullptr) const;

 private:
  const std::shared_ptr<database::Database> db_;
};

}  // namespace tidewren::services
