// Account state, credential epochs, and the transactions of a whole account.
#include "database/drivers/postgres/account.h"

#include "database/drivers/postgres/idempotency.h"

#include "database/drivers/postgres/records.h"
#include "recordcodec/account.h"
#include "recordcodec/codec.h"
#include "twerrors/try.h"

namespace tidewren::postgres {

namespace {

constexpr Statement kSessionStanding{
    "tw_account_session_standing",
    "SELECT (SELECT data FROM account_states WHERE user_id = $1), "
    "(SELECT stamp FROM session_epochs WHERE session_id = $2)"};
constexpr Statement kTokenStanding{
    "tw_account_token_standing",
    "SELECT (SELECT data FROM account_states WHERE user_id = $1), "
    "(SELECT stamp FROM token_epochs WHERE token_id = $2)"};
constexpr Statement kState{"tw_account_state", "SELECT data FROM account_states WHERE user_id = $1"};
constexpr Statement kLockState{"tw_account_lock_state",
                               "SELECT data FROM account_states WHERE user_id = $1 FOR UPDATE"};
constexpr Statement kSaveState{"tw_account_save_state",
                               "INSERT INTO account_states (user_id, data) VALUES ($1, $2) "
                               "ON CONFLICT (user_id) DO UPDATE SET data = EXCLUDED.data"};
constexpr Statement kInsertUser{"tw_account_insert_user",
                                "INSERT INTO users (id, data) VALUES ($1, $2) ON CONFLICT (id) DO NOTHING"};
constexpr Statement kLockUser{"tw_account_lock_user", "SELECT 1 FROM users WHERE id = $1 FOR UPDATE"};
constexpr Statement kSetUser{"tw_account_set_user", "UPDATE users SET data = $2 WHERE id = $1"};
constexpr Statement kEndSessions{"tw_account_end_sessions",
                                 "DELETE FROM user_sessions WHERE user_id = $1 AND id <> $2"};
constexpr Statement kAddSession{"tw_account_add_session",
                                "INSERT INTO user_sessions (id, user_id, user_seq, data) "
                                "VALUES ($1, $2, nextval('index_seq'), $3)"};
// Everything of one user; sessions and tokens take their epochs with them, periods their goal
// activities.
constexpr Statement kRemoveSessions{"tw_account_remove_sessions", "DELETE FROM user_sessions WHERE user_id = $1"};
constexpr Statement kRemoveTokens{"tw_account_remove_tokens", "DELETE FROM tokens WHERE user_id = $1"};
constexpr Statement kRemovePeriods{"tw_account_remove_periods", "DELETE FROM periods WHERE user_id = $1"};
constexpr Statement kRemoveActivities{"tw_account_remove_activities", "DELETE FROM activities WHERE user_id = $1"};
constexpr Statement kRemoveState{"tw_account_remove_state", "DELETE FROM account_states WHERE user_id = $1"};
constexpr Statement kRemoveUser{"tw_account_remove_user", "DELETE FROM users WHERE id = $1"};

constexpr Statement kSaveInvite{"tw_account_save_invite",
                                "INSERT INTO invites (hash, data) VALUES ($1, $2) "
                                "ON CONFLICT (hash) DO UPDATE SET data = EXCLUDED.data"};
constexpr Statement kInvite{"tw_account_invite", "SELECT data FROM invites WHERE hash = $1"};
constexpr Statement kLockInvite{"tw_account_lock_invite", "SELECT data FROM invites WHERE hash = $1 FOR UPDATE"};
constexpr Statement kInvites{"tw_account_invites", "SELECT hash, data FROM invites"};
constexpr Statement kRemoveInvite{"tw_account_remove_invite", "DELETE FROM invites WHERE hash = $1"};

// Whether the first of `rows` (none: no invite) holds an invite usable at `now`.
Result<bool> usable(const Rows& rows, std::int64_t now) {
  if (rows.Count() == 0) return false;
  TW_ASSIGN(const std::int64_t expires, recordcodec::DecodeInviteExpiry(rows.Bytes(0, 0)));
  return models::Invite{.Expires = expires}.UsableAt(now);
}

// The state in a column's bytes; none for NULL (read as empty).
Result<std::optional<models::AccountState>> stateOf(std::string_view bytes) {
  if (bytes.empty()) return std::optional<models::AccountState>();
  TW_ASSIGN(models::AccountState state, recordcodec::DecodeAccountState(bytes));
  return std::optional<models::AccountState>(state);
}

// Locks the user's row and the user's record changes (logins, tokens) for the transaction;
// false when there is no such user.
Result<bool> lockUser(Conn& conn, std::string_view user_id) {
  TW_ASSIGN(const Rows user, conn.Exec(kLockUser, {user_id}));
  if (user.Count() == 0) return false;
  TW_TRY(done(conn.Exec(kLockUserRecords, {user_id})));
  return true;
}

}  // namespace

Result<repositories::Standing> accountRepository::FindStanding(std::string_view user_id,
                                                               repositories::Credential kind, std::string_view id) {
  repositories::Standing out;
  const Statement& st = kind == repositories::Credential::kSession ? kSessionStanding : kTokenStanding;
  TW_TRY(db->Run(Mode::kStatement, [&](Conn& conn) -> Status {
    TW_ASSIGN(const Rows rows, conn.Exec(st, {user_id, id}));
    TW_ASSIGN(out.state, stateOf(rows.Bytes(0, 0)));
    out.stamp.reset();
    if (const std::string_view stamp = rows.Bytes(0, 1); !stamp.empty()) {
      TW_ASSIGN(out.stamp, recordcodec::DecodeStamp(stamp));
    }
    return {};
  }));
  return out;
}

Result<std::optional<models::AccountState>> accountRepository::FindState(std::string_view user_id) {
  std::optional<models::AccountState> out;
  TW_TRY(db->Run(Mode::kStatement, [&](Conn& conn) -> Status {
    TW_ASSIGN(const Rows rows, conn.Exec(kState, {user_id}));
    TW_ASSIGN(out, stateOf(rows.Count() ? rows.Bytes(0, 0) : std::string_view()));
    return {};
  }));
  return out;
}

Result<bool> accountRepository::Register(const models::User& user, const models::AccountState& state) {
  TW_TRY(checkKey(user.ID));
  TW_ASSIGN(const std::string data, recordcodec::Encode(user));
  const std::string stateData = recordcodec::EncodeAccountState(state);
  bool saved = false;
  TW_TRY(db->Run(Mode::kTransaction, [&](Conn& conn) -> Status {
    TW_ASSIGN(const Rows r, conn.Exec(kInsertUser, {user.ID, data}));
    saved = r.Affected() == 1;
    if (!saved) return {};
    return done(conn.Exec(kSaveState, {user.ID, stateData}));
  }));
  return saved;
}

Result<std::size_t> accountRepository::Apply(const repositories::AccountChange& change) {
  std::optional<std::string> userData, sessionData;
  if (change.User) {
    TW_ASSIGN(userData, recordcodec::Encode(*change.User));
  }
  if (change.NewSession) {
    TW_TRY(checkKey(change.NewSession->ID));
    TW_ASSIGN(sessionData, recordcodec::Encode(*change.NewSession));
  }
  std::size_t ended = 0;
  TW_TRY(db->Run(Mode::kTransaction, [&](Conn& conn) -> Status {
    const std::string_view id = change.UserID;
    TW_ASSIGN(const bool found, lockUser(conn, id));
    if (!found) return twerrors::Fail(twerrors::NotFound("User"));
    if (userData) TW_TRY(done(conn.Exec(kSetUser, {id, *userData})));
    TW_ASSIGN(const Rows held, conn.Exec(kLockState, {id}));
    TW_ASSIGN(std::optional<models::AccountState> state,
              stateOf(held.Count() ? held.Bytes(0, 0) : std::string_view()));
    if (!state) state = models::AccountState{.Epoch = change.AdoptEpoch, .Adopted = true};
    if (change.Disabled) state->Disabled = *change.Disabled;
    TW_TRY(done(conn.Exec(kSaveState, {id, recordcodec::EncodeAccountState(*state)})));
    ended = 0;
    if (change.EndSessions) {
      TW_ASSIGN(const Rows gone, conn.Exec(kEndSessions, {id, change.KeepSession}));
      ended = static_cast<std::size_t>(gone.Affected());
    }
    if (change.NewSession) {
      TW_TRY(done(conn.Exec(kAddSession, {change.NewSession->ID, id, *sessionData})));
      TW_TRY(SetEpoch(conn, kSessionEpochs, change.NewSession->ID,
                      models::Stamp{.Epoch = state->Epoch, .Created = change.Created}));
    }
    if (change.EndTokens) TW_TRY(done(conn.Exec(kRemoveTokens, {id})));
    return {};
  }));
  return ended;
}

Result<bool> accountRepository::Remove(std::string_view user_id) {
  bool removed = false;
  TW_TRY(db->Run(Mode::kTransaction, [&](Conn& conn) -> Status {
    TW_ASSIGN(removed, lockUser(conn, user_id));
    if (!removed) return {};
    for (const Statement* st : {&kRemoveSessions, &kRemoveTokens, &kRemovePeriods, &kRemoveActivities, &kRemoveUserKeys, &kRemoveState,
                                &kRemoveUser}) {
      TW_TRY(done(conn.Exec(*st, {user_id})));
    }
    return {};
  }));
  return removed;
}

Status accountRepository::SaveInvite(const models::Invite& invite) {
  const std::string data = recordcodec::EncodeInviteExpiry(invite.Expires);
  return db->Run(Mode::kStatement, [&](Conn& conn) -> Status { return done(conn.Exec(kSaveInvite, {invite.Hash, data})); });
}

Result<bool> accountRepository::InviteUsable(std::string_view hash, std::int64_t now) {
  bool out = false;
  TW_TRY(db->Run(Mode::kStatement, [&](Conn& conn) -> Status {
    TW_ASSIGN(const Rows rows, conn.Exec(kInvite, {hash}));
    TW_ASSIGN(out, usable(rows, now));
    return {};
  }));
  return out;
}

Result<std::size_t> accountRepository::RemoveExpiredInvites(std::int64_t now) {
  std::size_t removed = 0;
  TW_TRY(db->Run(Mode::kTransaction, [&](Conn& conn) -> Status {
    removed = 0;
    TW_ASSIGN(const Rows rows, conn.Exec(kInvites, {}));
    for (int i = 0; i < rows.Count(); ++i) {
      TW_ASSIGN(const std::int64_t expires, recordcodec::DecodeInviteExpiry(rows.Bytes(i, 1)));
      if (models::Invite{.Expires = expires}.UsableAt(now)) continue;
      TW_TRY(done(conn.Exec(kRemoveInvite, {rows.Bytes(i, 0)})));
      ++removed;
    }
    return {};
  }));
  return removed;
}

Result<repositories::Invited> accountRepository::RegisterInvited(const models::User& user,
                                                                 const models::AccountState& state,
                                                                 std::string_view hash, std::int64_t now) {
  TW_TRY(checkKey(user.ID));
  TW_ASSIGN(const std::string data, recordcodec::Encode(user));
  const std::string stateData = recordcodec::EncodeAccountState(state);
  repositories::Invited out = repositories::Invited::kNoInvite;
  TW_TRY(db->Run(Mode::kTransaction, [&](Conn& conn) -> Status {
    out = repositories::Invited::kNoInvite;
    // Locked: two registrations with one code are serialised here, and the second finds none.
    TW_ASSIGN(const Rows invite, conn.Exec(kLockInvite, {hash}));
    TW_ASSIGN(const bool ok, usable(invite, now));
    if (!ok) return {};
    TW_ASSIGN(const Rows r, conn.Exec(kInsertUser, {user.ID, data}));
    out = repositories::Invited::kTaken;
    if (r.Affected() != 1) return {};
    TW_TRY(done(conn.Exec(kSaveState, {user.ID, stateData})));
    TW_TRY(done(conn.Exec(kRemoveInvite, {hash})));
    out = repositories::Invited::kSaved;
    return {};
  }));
  return out;
}

}  // namespace tidewren::postgres
