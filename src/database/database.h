// The storage interface and driver selection.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "database/repositories/repositories.h"
#include "twerrors/twerrors.h"

namespace tidewren::database {

class Database {
 public:
  virtual ~Database() = default;
  virtual repositories::ActivityRepository& Activities() = 0;
  virtual repositories::PeriodRepository& Periods() = 0;
  virtual repositories::UserSessionRepository& UserSessions() = 0;
  virtual repositories::UserRepository& Users() = 0;
  virtual repositories::TokenRepository& Tokens() = 0;
  virtual repositories::ImportRepository& Imports() = 0;
  // True when reads are served from local memory (an embedded store) and never wait on a
  // network or a lock; writes may still wait.
  virtual bool ReadsNeverWait() const { return false; }
};

struct Section {
  std::string Driver;
  std::string Path;
  // PostgreSQL: how long an operation keeps trying while the database cannot be reached.
  std::chrono::milliseconds ReconnectTimeout{30000};
};

// "bolt" or "boltdb" open the embedded store at Path; "postgres" connects to the PostgreSQL
// database whose libpq connection string is Path; any other name is the 500 TWError
// "Database driver <name> not recognized."
twerrors::Result<std::shared_ptr<Database>> Init(const Section& section);

}  // namespace tidewren::database
