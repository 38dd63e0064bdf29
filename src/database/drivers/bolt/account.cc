// Account state, credential epochs, and the writes of a whole account.
#include "database/drivers/bolt/account.h"

#include "database/drivers/bolt/errors.h"
#include "database/drivers/bolt/idempotency.h"
#include "database/drivers/bolt/records.h"
#include "database/drivers/bolt/token.h"
#include "recordcodec/account.h"
#include "recordcodec/codec.h"
#include "twerrors/try.h"

namespace tidewren::bolt {

namespace {

// The decoded state under `raw`; none for none.
Result<std::optional<models::AccountState>> stateOf(std::optional<std::string_view> raw) {
  if (!raw) return std::optional<models::AccountState>();
  TW_ASSIGN(models::AccountState state, recordcodec::DecodeAccountState(*raw));
  return std::optional<models::AccountState>(state);
}

// Whether the invite stored as `raw` (none: no invite) is usable at `now`.
Result<bool> usable(std::optional<std::string_view> raw, std::int64_t now) {
  if (!raw) return false;
  TW_ASSIGN(const std::int64_t expires, recordcodec::DecodeInviteExpiry(*raw));
  return models::Invite{.Expires = expires}.UsableAt(now);
}

}  // namespace

Result<std::unique_ptr<accountRepository>> newAccountRepository(std::shared_ptr<kv::Store> db) {
  TW_TRY(createRecordBucket(*db, kAccountBucket));
  TW_TRY(createRecordBucket(*db, kInviteBucket));
  accountIndexes idx;
  TW_ASSIGN(idx.sessions, newModelIndex(*db, kUserSessionBucket, "UserID"));
  TW_ASSIGN(idx.tokens, newModelIndex(*db, kTokenBucket, "UserID"));
  TW_ASSIGN(idx.activities, newModelIndex(*db, kActivityBucket, "UserID"));
  TW_ASSIGN(idx.periods, newModelIndex(*db, kPeriodBucket, "UserID"));
  TW_ASSIGN(idx.goalActivities, newModelIndex(*db, kPeriodBucket, "Goals.ActivityID"));
  return std::make_unique<accountRepository>(std::move(db), std::move(idx));
}

Result<repositories::Standing> accountRepository::FindStanding(std::string_view user_id,
                                                               repositories::Credential kind, std::string_view id) {
  repositories::Standing out;
  TW_TRY(db->View([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(const kv::Bucket states, recordBucket(tx, kAccountBucket));
    TW_ASSIGN(const std::optional<std::string_view> raw, states.Get(user_id));
    TW_ASSIGN(out.state, stateOf(raw));
    const bool session = kind == repositories::Credential::kSession;
    TW_ASSIGN(const kv::Bucket epochs, recordBucket(tx, session ? kSessionAccountBucket : kTokenAccountBucket));
    TW_ASSIGN(const std::optional<std::string_view> stamp, epochs.Get(id));
    if (stamp) {
      TW_ASSIGN(out.stamp, recordcodec::DecodeStamp(*stamp));
    }
    return {};
  }));
  return out;
}

Result<std::optional<models::AccountState>> accountRepository::FindState(std::string_view user_id) {
  std::optional<models::AccountState> out;
  TW_TRY(db->View([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(const kv::Bucket states, recordBucket(tx, kAccountBucket));
    TW_ASSIGN(const std::optional<std::string_view> raw, states.Get(user_id));
    TW_ASSIGN(out, stateOf(raw));
    return {};
  }));
  return out;
}

Result<bool> accountRepository::Register(const models::User& user, const models::AccountState& state) {
  TW_ASSIGN(const std::string data, recordcodec::Encode(user));
  bool saved = false;
  TW_TRY(RunPrepared(*db, [&](kv::Tx& tx) -> Result<std::optional<preparedWrite>> {
    saved = false;
    TW_ASSIGN(const kv::Bucket users, recordBucket(tx, kUserBucket));
    TW_ASSIGN(const std::optional<std::string_view> existing, users.Get(user.ID));
    if (existing) return std::nullopt;
    preparedWrite write;
    write.Expect(kUserBucket, user.ID, std::nullopt);
    write.Put(kUserBucket, user.ID, data);
    write.Put(kAccountBucket, user.ID, recordcodec::EncodeAccountState(state));
    saved = true;
    return write;
  }));
  return saved;
}

Result<std::vector<std::string>> accountRepository::prepareRemoval(kv::Tx& tx, const kind& k,
                                                                   std::string_view user_id, std::string_view keep,
                                                                   std::string_view add, preparedWrite& write) const {
  TW_ASSIGN(const indexTx byUser, k.byUser->WithTx(tx));
  TW_ASSIGN(std::vector<std::string> ids, byUser.Get(user_id));
  std::erase_if(ids, [&](const std::string& id) { return id == keep || id == add; });
  std::vector<indexRecord> records;
  records.reserve(ids.size() + 1);
  for (const std::string& id : ids) {
    records.push_back({id, {}});
    write.Put(k.bucket, id, std::nullopt);
    if (!k.epochs.empty()) write.Put(k.epochs, id, std::nullopt);
  }
  if (k.also && !records.empty()) {
    TW_ASSIGN(const indexTx also, k.also->WithTx(tx));
    TW_ASSIGN(indexRewrite rewrite, also.PrepareAll(records));
    write.Rewrite(*k.also, std::move(rewrite));
  }
  if (!add.empty()) records.push_back({add, {std::string(user_id)}});
  if (!records.empty()) {
    // The rewrite holds only while the user's list is as read: nothing joins it unseen.
    TW_ASSIGN(indexRewrite rewrite, byUser.PrepareAll(records));
    write.Rewrite(*k.byUser, std::move(rewrite));
  }
  return ids;
}

Status accountRepository::prepareTokenRemoval(kv::Tx& tx, std::string_view user_id, preparedWrite& write) const {
  TW_ASSIGN(const std::vector<std::string> ids,
            prepareRemoval(tx, {kTokenBucket, &idx.tokens, nullptr, kTokenAccountBucket}, user_id, {}, {}, write));
  TW_ASSIGN(const kv::Bucket tokens, recordBucket(tx, kTokenBucket));
  TW_ASSIGN(const kv::Bucket hashes, recordBucket(tx, kTokenHashBucket));
  for (const std::string& id : ids) {
    TW_ASSIGN(const std::optional<std::string_view> raw, tokens.Get(id));
    if (!raw) continue;
    write.Expect(kTokenBucket, id, raw);
    models::Token token;
    TW_TRY(recordcodec::Decode(*raw, token));
    TW_ASSIGN(const std::optional<std::string_view> owner, hashes.Get(token.Hash));
    if (owner && *owner == id) {
      write.Expect(kTokenHashBucket, token.Hash, owner);
      write.Put(kTokenHashBucket, token.Hash, std::nullopt);
    }
  }
  return {};
}

Result<std::size_t> accountRepository::Apply(const repositories::AccountChange& change) {
  std::optional<std::string> userData, sessionData;
  if (change.User) {
    TW_ASSIGN(userData, recordcodec::Encode(*change.User));
  }
  if (change.NewSession) {
    TW_ASSIGN(sessionData, recordcodec::Encode(*change.NewSession));
  }
  std::size_t ended = 0;
  TW_TRY(RunPrepared(*db, [&](kv::Tx& tx) -> Result<std::optional<preparedWrite>> {
    const std::string_view id = change.UserID;
    TW_ASSIGN(const kv::Bucket users, recordBucket(tx, kUserBucket));
    TW_ASSIGN(const std::optional<std::string_view> user, users.Get(id));
    if (!user) return twerrors::Fail(twerrors::NotFound("User"));
    preparedWrite write;
    write.Expect(kUserBucket, id, user);
    if (userData) write.Put(kUserBucket, id, *userData);

    TW_ASSIGN(const kv::Bucket states, recordBucket(tx, kAccountBucket));
    TW_ASSIGN(const std::optional<std::string_view> raw, states.Get(id));
    TW_ASSIGN(std::optional<models::AccountState> state, stateOf(raw));
    if (!state) state = models::AccountState{.Epoch = change.AdoptEpoch, .Adopted = true};
    if (change.Disabled) state->Disabled = *change.Disabled;
    write.Expect(kAccountBucket, id, raw);
    write.Put(kAccountBucket, id, recordcodec::EncodeAccountState(*state));

    ended = 0;
    const std::string_view added = change.NewSession ? std::string_view(change.NewSession->ID) : std::string_view();
    if (change.EndSessions || change.NewSession) {
      const kind sessions{kUserSessionBucket, &idx.sessions, nullptr, kSessionAccountBucket};
      // Without EndSessions only the new session joins: every one held is kept.
      const std::string_view keep = change.EndSessions ? std::string_view(change.KeepSession) : std::string_view();
      if (change.EndSessions) {
        TW_ASSIGN(const std::vector<std::string> gone, prepareRemoval(tx, sessions, id, keep, added, write));
        ended = gone.size();
      } else {
        TW_ASSIGN(const indexTx byUser, idx.sessions.WithTx(tx));
        TW_ASSIGN(indexRewrite rewrite, byUser.PrepareAll({{added, {std::string(id)}}}));
        write.Rewrite(idx.sessions, std::move(rewrite));
      }
    }
    if (change.NewSession) {
      write.Expect(kUserSessionBucket, added, std::nullopt);
      write.Put(kUserSessionBucket, added, *sessionData);
      write.Put(kSessionAccountBucket, added, recordcodec::EncodeStamp({.Epoch = state->Epoch, .Created = change.Created}));
    }
    if (change.EndTokens) TW_TRY(prepareTokenRemoval(tx, id, write));
    return write;
  }));
  return ended;
}

Result<bool> accountRepository::Remove(std::string_view user_id) {
  bool removed = false;
  TW_TRY(RunPrepared(*db, [&](kv::Tx& tx) -> Result<std::optional<preparedWrite>> {
    removed = false;
    TW_ASSIGN(const kv::Bucket users, recordBucket(tx, kUserBucket));
    TW_ASSIGN(const std::optional<std::string_view> user, users.Get(user_id));
    if (!user) return std::nullopt;
    preparedWrite write;
    write.Expect(kUserBucket, user_id, user);
    write.Put(kUserBucket, user_id, std::nullopt);
    write.Put(kAccountBucket, user_id, std::nullopt);
    for (const kind& k : {kind{kUserSessionBucket, &idx.sessions, nullptr, kSessionAccountBucket},
                          kind{kActivityBucket, &idx.activities, nullptr, {}},
                          kind{kPeriodBucket, &idx.periods, &idx.goalActivities, {}}}) {
      TW_TRY(prepareRemoval(tx, k, user_id, {}, {}, write));
    }
    TW_TRY(prepareTokenRemoval(tx, user_id, write));
    TW_TRY(PrepareUserKeysRemoval(tx, user_id, write));
    removed = true;
    return write;
  }));
  return removed;
}

Status accountRepository::SaveInvite(const models::Invite& invite) {
  const std::string data = recordcodec::EncodeInviteExpiry(invite.Expires);
  return RunPrepared(*db, [&](kv::Tx&) -> Result<std::optional<preparedWrite>> {
    preparedWrite write;
    write.Put(kInviteBucket, invite.Hash, data);
    return write;
  });
}

Result<bool> accountRepository::InviteUsable(std::string_view hash, std::int64_t now) {
  bool out = false;
  TW_TRY(db->View([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(const kv::Bucket invites, recordBucket(tx, kInviteBucket));
    TW_ASSIGN(const std::optional<std::string_view> raw, invites.Get(hash));
    TW_ASSIGN(out, usable(raw, now));
    return {};
  }));
  return out;
}

Result<std::size_t> accountRepository::RemoveExpiredInvites(std::int64_t now) {
  std::size_t removed = 0;
  TW_TRY(RunPrepared(*db, [&](kv::Tx& tx) -> Result<std::optional<preparedWrite>> {
    TW_ASSIGN(const kv::Bucket invites, recordBucket(tx, kInviteBucket));
    TW_ASSIGN(kv::Cursor c, invites.NewCursor());
    preparedWrite write;
    removed = 0;
    for (auto e = c.First();; e = c.Next()) {
      TW_TRY(e);
      if (!*e) break;
      TW_ASSIGN(const bool ok, usable((*e)->Value, now));
      if (ok) continue;
      // An invite that is no longer usable never becomes so again: its removal needs no check.
      write.Put(kInviteBucket, (*e)->Key, std::nullopt);
      ++removed;
    }
    if (removed == 0) return std::optional<preparedWrite>();
    return write;
  }));
  return removed;
}

Result<repositories::Invited> accountRepository::RegisterInvited(const models::User& user,
                                                                 const models::AccountState& state,
                                                                 std::string_view hash, std::int64_t now) {
  TW_ASSIGN(const std::string data, recordcodec::Encode(user));
  repositories::Invited out = repositories::Invited::kNoInvite;
  TW_TRY(RunPrepared(*db, [&](kv::Tx& tx) -> Result<std::optional<preparedWrite>> {
    TW_ASSIGN(const kv::Bucket invites, recordBucket(tx, kInviteBucket));
    TW_ASSIGN(const std::optional<std::string_view> invite, invites.Get(hash));
    TW_ASSIGN(const bool ok, usable(invite, now));
    out = repositories::Invited::kNoInvite;
    if (!ok) return std::nullopt;
    TW_ASSIGN(const kv::Bucket users, recordBucket(tx, kUserBucket));
    TW_ASSIGN(const std::optional<std::string_view> existing, users.Get(user.ID));
    out = repositories::Invited::kTaken;
    if (existing) return std::nullopt;
    preparedWrite write;
    write.Expect(kUserBucket, user.ID, std::nullopt);
    write.Expect(kInviteBucket, hash, invite);
    write.Put(kUserBucket, user.ID, data);
    write.Put(kAccountBucket, user.ID, recordcodec::EncodeAccountState(state));
    write.Put(kInviteBucket, hash, std::nullopt);
    out = repositories::Invited::kSaved;
    return write;
  }));
  return out;
}

}  // namespace tidewren::bolt
