// The store driver: opens the store file and makes the repositories.
#pragma once

#include <memory>

#include "database/database.h"
#include "database/drivers/bolt/account.h"
#include "database/drivers/bolt/activity.h"
#include "database/drivers/bolt/idempotency.h"
#include "database/drivers/bolt/import.h"
#include "database/drivers/bolt/kv.h"
#include "database/drivers/bolt/period.h"
#include "database/drivers/bolt/token.h"
#include "database/drivers/bolt/user.h"
#include "database/drivers/bolt/usersession.h"

namespace tidewren::bolt {

// The driver's Database: the open store and its repositories, fixed once made.
class Database final : public database::Database {
 public:
  Database(std::shared_ptr<kv::Store> store, std::unique_ptr<userRepository> users,
           std::unique_ptr<userSessionRepository> userSessions, std::unique_ptr<activityRepository> activities,
           std::unique_ptr<periodRepository> periods, std::unique_ptr<tokenRepository> tokens,
           std::unique_ptr<accountRepository> accounts, std::unique_ptr<keyRepository> keys)
      : store(std::move(store)),
        users(std::move(users)),
        userSessions(std::move(userSessions)),
        activities(std::move(activities)),
        periods(std::move(periods)),
        tokens(std::move(tokens)),
        accounts(std::move(accounts)),
        keys(std::move(keys)) {}

  repositories::ActivityRepository& Activities() override { return *activities; }
  repositories::PeriodRepository& Periods() override { return *periods; }
  repositories::UserSessionRepository& UserSessions() override { return *userSessions; }
  repositories::UserRepository& Users() override { return *users; }
  repositories::TokenRepository& Tokens() override { return *tokens; }
  repositories::ImportRepository& Imports() override { return imports; }
  repositories::AccountRepository& Accounts() override { return *accounts; }
  repositories::IdempotencyRepository* Keys() override { return keys.get(); }
  bool ReadsNeverWait() const override { return true; }
  bool CanWriteCopy() const override { return true; }
  twerrors::Result<std::uint64_t> WriteCopy(const std::string& path, const std::atomic<bool>* stop) override;
  // The open store itself, for the record-level access (record_store.h).
  kv::Store& KV() const { return *store; }
  twerrors::Status Ping() const override;
  void RegisterMetrics(metrics::Registry& registry) const override;

 private:
  const std::shared_ptr<kv::Store> store;
  const std::unique_ptr<userRepository> users;
  const std::unique_ptr<userSessionRepository> userSessions;
  const std::unique_ptr<activityRepository> activities;
  const std::unique_ptr<periodRepository> periods;
  const std::unique_ptr<tokenRepository> tokens;
  const std::unique_ptr<accountRepository> accounts;
  const std::unique_ptr<keyRepository> keys;
  importRepository imports{store};
};

// Opens the store file at section.Path (created 0700 when missing, locked exclusively,
// waiting at most 5 s for another process: then "timeout") and makes the repositories,
// creating their missing buckets: users, sessions, periods, activities, tokens, accounts.
twerrors::Result<std::shared_ptr<Database>> Init(const database::Section& section);

// Writes a compacted copy of the stopped (or another process's) store file at `storePath` to
// the new file `path`, as Database::WriteCopy does, without taking the store's lock.
twerrors::Result<std::uint64_t> WriteCopyOfFile(const std::string& storePath, const std::string& path);

}  // namespace tidewren::bolt
