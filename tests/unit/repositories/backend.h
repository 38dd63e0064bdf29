// The stores the repository suite runs against, one per driver.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "database/database.h"

namespace tidewren::repotest {

class Backend {
 public:
  virtual ~Backend() = default;
  // The driver's Database over this backend's store, opened again on every call (the
  // previous one must be gone). The store starts empty and keeps its data across calls.
  virtual std::shared_ptr<database::Database> Open() = 0;
  // Drops what Open gave out and what this backend holds of it, keeping the stored data.
  virtual void Close() = 0;
  // The stored form of the record `id` of `kind` ("User", "UserSession", "Activity",
  // "Period", "Token"), which changes whenever the record is written; "<none>" when absent.
  virtual std::string Raw(std::string_view kind, std::string_view id) = 0;
};

// The backend of `driver` ("bolt" or "postgres"), or null with `skip` saying why it cannot run.
std::unique_ptr<Backend> MakeBackend(const std::string& driver, std::string& skip);

}  // namespace tidewren::repotest
