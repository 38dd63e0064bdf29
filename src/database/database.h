// The storage interface: a database and its repositories, whichever driver keeps them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "database/repositories/repositories.h"
#include "metrics/registry.h"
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
  virtual repositories::AccountRepository& Accounts() = 0;
  // Idempotency keys; none where the store keeps none (Idempotency-Key is then refused).
  virtual repositories::IdempotencyRepository* Keys() { return nullptr; }
  // True when reads are served from local memory (an embedded store) and never wait on a
  // network or a lock; writes may still wait.
  virtual bool ReadsNeverWait() const { return false; }
  // Whether the database answers a read now (readiness): ok, or why not. May wait a short,
  // bounded time.
  [[nodiscard]] virtual twerrors::Status Ping() const { return {}; }
  // Registers the driver's own metrics and the collectors that read its figures at scrape.
  virtual void RegisterMetrics(metrics::Registry&) const {}
  // True when WriteCopy works (the embedded store); false for a database backed up by its own tools.
  virtual bool CanWriteCopy() const { return false; }
  // Writes a consistent, compacted copy of every record, as one snapshot sees them, to the new
  // file `path` while requests go on, and gives its size in bytes. The file is complete once it
  // has its name; an existing `path` is refused. Once `*stop` (when not null) turns true the
  // copy ends soon, unfinished, as a failure that leaves nothing behind.
  [[nodiscard]] virtual twerrors::Result<std::uint64_t> WriteCopy(const std::string& path, const std::atomic<bool>* /*stop*/) {
    return twerrors::Fault("cannot write a copy of " + path + ": this database is not the embedded store");
  }
};

struct Section {
  std::string Driver;
  std::string Path;
  // PostgreSQL: how long an operation keeps trying while the database cannot be reached.
  std::chrono::milliseconds ReconnectTimeout{30000};
};

}  // namespace tidewren::database
