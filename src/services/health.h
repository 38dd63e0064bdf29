// Readiness: whether the store answers a read now, with each change of it logged once.
#pragma once

#include <atomic>
#include <memory>

#include "database/database.h"
#include "twerrors/twerrors.h"

namespace tidewren::services {

// Thread contract: every member is safe from any thread.
class HealthService {
 public:
  explicit HealthService(std::shared_ptr<database::Database> db) : db_(std::move(db)) {}

  // Whether asking may wait (a store whose reads never wait answers at once).
  bool MayWait() const { return !db_->ReadsNeverWait(); }
  // Asks the store (Database::Ping): ok, or why not. A change from the last answer is logged:
  // "readiness: the database does not answer: <why>", and "readiness: the database answers
  // again" after a failure.
  [[nodiscard]] twerrors::Status Ready() const;

 private:
  const std::shared_ptr<database::Database> db_;
  // Readiness as last answered: 0 not yet asked, 1 ready, 2 not.
  mutable std::atomic<int> last_{0};
};

}  // namespace tidewren::services
