// The PostgreSQL driver: connects to the database named by a libpq connection string, brings
// its schema up to date and makes the repositories over one connection pool.
#pragma once

#include <chrono>
#include <memory>

#include "database/database.h"
#include "database/drivers/postgres/account.h"
#include "database/drivers/postgres/activity.h"
#include "database/drivers/postgres/idempotency.h"
#include "database/drivers/postgres/import.h"
#include "database/drivers/postgres/period.h"
#include "database/drivers/postgres/token.h"
#include "database/drivers/postgres/pool.h"
#include "database/drivers/postgres/probe.h"
#include "database/drivers/postgres/user.h"
#include "database/drivers/postgres/usersession.h"

namespace tidewren::postgres {

// The driver's Database: the pool and its repositories, fixed once made.
class Database final : public database::Database {
 public:
  explicit Database(std::shared_ptr<Pool> pool)
      : pool(pool), users(pool), userSessions(pool), activities(pool), periods(pool), tokens(pool), imports(pool, activities, periods), accounts(pool), keys(pool) {}

  repositories::ActivityRepository& Activities() override { return activities; }
  repositories::PeriodRepository& Periods() override { return periods; }
  repositories::UserSessionRepository& UserSessions() override { return userSessions; }
  repositories::UserRepository& Users() override { return users; }
  repositories::TokenRepository& Tokens() override { return tokens; }
  repositories::ImportRepository& Imports() override { return imports; }
  repositories::AccountRepository& Accounts() override { return accounts; }
  repositories::IdempotencyRepository* Keys() override { return &keys; }
  // The connections, for the record-level access (record_store.h).
  postgres::Pool& Connections() const { return *pool; }
  twerrors::Status Ping() const override { return probe->Ping(); }
  void RegisterMetrics(metrics::Registry& registry) const override { probe->Register(registry); }

 private:
  const std::shared_ptr<Pool> pool;
  userRepository users;
  userSessionRepository userSessions;
  activityRepository activities;
  periodRepository periods;
  tokenRepository tokens;
  importRepository imports;
  accountRepository accounts;
  keyRepository keys;
  const std::unique_ptr<Probe> probe = std::make_unique<Probe>(pool);
};

struct Options {
  std::size_t PoolSize = DefaultPoolSize();
  // How long start-up keeps trying while the database cannot be reached.
  std::chrono::milliseconds StartTimeout{10000};
  // How long a unit of work keeps trying, once started, while the database cannot be reached.
  std::chrono::milliseconds ReconnectTimeout = Pool::kReconnectTimeout;
};

// Connects with section.Path as the connection string and creates or migrates the schema.
// While the database cannot be reached it tries again, waiting a little longer each time,
// until StartTimeout has passed; then the last error stands. A malformed connection string
// and any other failure end it at once.
twerrors::Result<std::shared_ptr<Database>> Init(const database::Section& section, const Options& options = {});

}  // namespace tidewren::postgres
