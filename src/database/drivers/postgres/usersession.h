// Login sessions in the table user_sessions, listed by their UserID in first-saved order.
#pragma once

#include <memory>

#include "database/drivers/postgres/pool.h"
#include "database/repositories/repositories.h"

namespace tidewren::postgres {

class userSessionRepository final : public repositories::UserSessionRepository {
 public:
  explicit userSessionRepository(std::shared_ptr<Pool> db) : db(std::move(db)) {}

  Result<models::UserSession> FindID(std::string_view id) override;
  Result<std::vector<models::UserSession>> List() override;
  Result<std::vector<models::UserSession>> ListUser(const models::User& user) override;
  Status Remove(const models::UserSession& session) override;
  Status RemoveUser(const models::User& user) override;
  Status Save(const models::UserSession& session) override;
  // The insert and the removal of the oldest beyond `keep` in one transaction, serialised
  // with the user's other logins.
  Status Create(const models::UserSession& session, std::size_t keep,
                std::optional<models::Stamp> stamp = std::nullopt) override;
  Result<bool> SaveIfPresent(const models::UserSession& session) override;
  Result<SweepStep> RemoveExpired(const chrono::Time& now, std::string_view after,
                                  std::size_t limit) override;

 private:
  // Runs a statement that lists sessions.
  Result<std::vector<models::UserSession>> list(const Statement& st, std::initializer_list<std::string_view> params);

  // Shared ownership keeps the pool alive at least as long as this repository.
  const std::shared_ptr<Pool> db;
};

}  // namespace tidewren::postgres
