// Account state in the bucket "Account" (key: user ID), the epochs of sessions and tokens in
// "SessionAccount" and "TokenAccount" (key: their ID), invites in "Invite" (key: the digest of
// the code), and the writes of a whole account.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "database/drivers/bolt/idx.h"
#include "database/drivers/bolt/kv.h"
#include "database/drivers/bolt/prepared.h"
#include "database/repositories/repositories.h"

namespace tidewren::bolt {

// The indexes an account's records are listed by.
struct accountIndexes {
  bolt::index sessions;         // "_idx"/"UserSession"/"UserID"
  bolt::index tokens;           // "_idx"/"Token"/"UserID"
  bolt::index activities;       // "_idx"/"Activity"/"UserID"
  bolt::index periods;          // "_idx"/"Period"/"UserID"
  bolt::index goalActivities;   // "_idx"/"Period"/"Goals.ActivityID"
};

class accountRepository final : public repositories::AccountRepository {
 public:
  accountRepository(std::shared_ptr<kv::Store> db, accountIndexes idx) : db(std::move(db)), idx(std::move(idx)) {}

  Result<repositories::Standing> FindStanding(std::string_view user_id, repositories::Credential kind,
                                              std::string_view id) override;
  Result<std::optional<models::AccountState>> FindState(std::string_view user_id) override;
  Result<bool> Register(const models::User& user, const models::AccountState& state) override;
  // Prepared on a snapshot; stored while the user, its state and its lists are as read.
  Result<std::size_t> Apply(const repositories::AccountChange& change) override;
  // Prepared on a snapshot as Apply.
  Result<bool> Remove(std::string_view user_id) override;
  Status SaveInvite(const models::Invite& invite) override;
  Result<bool> InviteUsable(std::string_view hash, std::int64_t now) override;
  Result<std::size_t> RemoveExpiredInvites(std::int64_t now) override;
  // Prepared on a snapshot; stored while the user is absent and the invite as read.
  Result<repositories::Invited> RegisterInvited(const models::User& user, const models::AccountState& state,
                                                std::string_view hash, std::int64_t now) override;

 private:
  // What one kind of the user's records is: its bucket, the index listing it by user, another
  // index it is in (none: null), the bucket of its epochs (empty: none).
  struct kind {
    std::string_view bucket;
    const bolt::index* byUser;
    const bolt::index* also;
    std::string_view epochs;
  };
  // Adds to `write` the removal of the user's records of `k` but `keep`, with their index
  // entries and epochs, and `add` (a new record of `k` for the user, stored by the caller) to
  // the user's list; gives the IDs removed.
  Result<std::vector<std::string>> prepareRemoval(kv::Tx& tx, const kind& k, std::string_view user_id,
                                                  std::string_view keep, std::string_view add,
                                                  preparedWrite& write) const;
  // The same for the user's tokens, with their hash entries.
  Status prepareTokenRemoval(kv::Tx& tx, std::string_view user_id, preparedWrite& write) const;

  const std::shared_ptr<kv::Store> db;
  const accountIndexes idx;
};

// Creates the buckets "Account" and "Invite" when missing (the others come with their repositories).
Result<std::unique_ptr<accountRepository>> newAccountRepository(std::shared_ptr<kv::Store> db);

}  // namespace tidewren::bolt
