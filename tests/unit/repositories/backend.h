// The stores the repository suites run against, one per driver and the in-memory fake, and
// the fixture those suites share.
#pragma once

#include <gtest/gtest.h>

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
  // Whether Raw shows a stored form (the fake stores none: Raw gives "").
  virtual bool StoredForm() const { return true; }
};

// The backend of `driver` ("fake", "bolt" or "postgres"), or null with `skip` saying why it
// cannot run.
std::unique_ptr<Backend> MakeBackend(const std::string& driver, std::string& skip);

// A Database of the driver named by the test's parameter ("fake", "bolt" or "postgres") over
// a fresh, empty store; skipped when that driver cannot run here (postgres without
// TIDEWREN_TEST_PG).
class StoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Closes the store and opens it again, as a restart does (the fake keeps its state).
  void Reopen();
  // Backend::Raw; the tests that compare stored forms skip the fake.
  std::string Raw(std::string_view kind, std::string_view id) { return backend->Raw(kind, id); }

  std::unique_ptr<Backend> backend;
  std::shared_ptr<database::Database> db;
};

}  // namespace tidewren::repotest
