// Moving one user's data: what an export holds, and taking such data into an account.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/database.h"
#include "models/activity.h"
#include "models/period.h"
#include "models/user.h"
#include "twerrors/twerrors.h"

namespace tidewren::services {

// The records of an export document, as read from it.
struct ExportRecords {
  std::vector<models::Activity> Activities;
  std::vector<models::Period> Periods;
};

// Makes the records of a document ready to store for `user`: checks that they hang together
// (IDs present and distinct, every goal's activity in the document, every log's goal and
// sub-goal in its period and its sub-activity in the goal's activity), gives every activity,
// period, goal, sub-goal and log a fresh ID (logs that shared an ID still do), rewrites the
// references to match, makes `user` the owner and scores every log anew against the new
// activities. The first fault is a 400 naming the record ("periods[0].logs[3]: ...").
twerrors::Result<ExportRecords> PrepareImport(ExportRecords records, const models::User& user);

// Export and import through the database. Immutable; shared by all requests.
class PortService {
 public:
  explicit PortService(std::shared_ptr<database::Database> db) : db_(std::move(db)) {}

  // The user's activities, in the order they were made.
  [[nodiscard]] twerrors::Result<std::vector<models::Activity>> Activities(const models::User& user) const;
  // The IDs of the user's periods, in list order; each is then read alone (Period).
  [[nodiscard]] twerrors::Result<std::vector<std::string>> PeriodIDs(const models::User& user) const;
  // A cheap hint of how large the stored period is (PeriodRepository::StoredBytes), whoever
  // owns it; nullopt when the store cannot tell.
  std::optional<std::size_t> StoredBytes(const std::string& id) const {
    return db_->Periods().StoredBytes(id);
  }
  // One period; 404 "Period not found" when it went or now belongs to another user.
  [[nodiscard]] twerrors::Result<models::Period> Period(const models::User& user, const std::string& id) const;

  // PrepareImport, then stores everything in one write; nothing is stored on any fault.
  // `receipt` (its answer made) is stored in the same write.
  [[nodiscard]] twerrors::Result<ExportRecords> Import(const models::User& user, ExportRecords records,
                                                       const repositories::Receipt* receipt = nullptr) const;

 private:
  std::shared_ptr<database::Database> db_;
};

}  // namespace tidewren::services
