// Account state in the table account_states, the epochs of sessions and tokens in
// session_epochs and token_epochs, invites in invites, and the transactions of a whole account.
#pragma once

#include <memory>

#include "database/drivers/postgres/pool.h"
#include "database/repositories/repositories.h"

namespace tidewren::postgres {

class accountRepository final : public repositories::AccountRepository {
 public:
  explicit accountRepository(std::shared_ptr<Pool> db) : db(std::move(db)) {}

  Result<repositories::Standing> FindStanding(std::string_view user_id, repositories::Credential kind,
                                              std::string_view id) override;
  Result<std::optional<models::AccountState>> FindState(std::string_view user_id) override;
  Result<bool> Register(const models::User& user, const models::AccountState& state) override;
  // One transaction on the locked user row, serialised with the user's logins.
  Result<std::size_t> Apply(const repositories::AccountChange& change) override;
  // One transaction on the locked user row, serialised with the user's logins.
  Result<bool> Remove(std::string_view user_id) override;
  Status SaveInvite(const models::Invite& invite) override;
  Result<bool> InviteUsable(std::string_view hash, std::int64_t now) override;
  Result<std::size_t> RemoveExpiredInvites(std::int64_t now) override;
  // One transaction on the locked invite row.
  Result<repositories::Invited> RegisterInvited(const models::User& user, const models::AccountState& state,
                                                std::string_view hash, std::int64_t now) override;

 private:
  const std::shared_ptr<Pool> db;
};

}  // namespace tidewren::postgres
