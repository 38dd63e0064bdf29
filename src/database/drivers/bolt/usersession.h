// Login sessions in the bucket "UserSession", indexed by their UserID.
#pragma once

#include <memory>

#include "database/drivers/bolt/idx.h"
#include "database/drivers/bolt/kv.h"
#include "database/repositories/repositories.h"

namespace tidewren::bolt {

class userSessionRepository final : public repositories::UserSessionRepository {
 public:
  userSessionRepository(std::shared_ptr<kv::Store> db, bolt::index userIdIdx)
      : userIdIdx(std::move(userIdIdx)), db(std::move(db)) {}

  Result<models::UserSession> FindID(std::string_view id) override;
  Result<std::vector<models::UserSession>> List() override;
  Result<std::vector<models::UserSession>> ListUser(const models::User& user) override;
  Status Remove(const models::UserSession& session) override;
  Status RemoveUser(const models::User& user) override;
  Status Save(const models::UserSession& session) override;
  // Prepared on a snapshot: the user's list with the oldest sessions dropped and the new one
  // added, rewritten once; the writer puts it while the list is as read.
  Status Create(const models::UserSession& session, std::size_t keep,
                std::optional<models::Stamp> stamp = std::nullopt) override;
  Result<bool> SaveIfPresent(const models::UserSession& session) override;
  Result<SweepStep> RemoveExpired(const chrono::Time& now, std::string_view after,
                                  std::size_t limit) override;

 private:
  // Deletes the session under `id` and takes it out of the index.
  Status removeIn(kv::Tx& tx, const indexTx& itx, std::string_view id) const;

  const bolt::index userIdIdx;  // "_idx"/"UserSession"/"UserID"
  const std::shared_ptr<kv::Store> db;
};

// Creates the bucket "UserSession" and its index when missing.
Result<std::unique_ptr<userSessionRepository>> newUserSessionRepository(std::shared_ptr<kv::Store> db);

}  // namespace tidewren::bolt
