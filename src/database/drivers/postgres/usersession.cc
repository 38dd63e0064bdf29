#include "database/drivers/postgres/usersession.h"

#include "database/drivers/postgres/records.h"

#include <algorithm>

#include "recordcodec/account.h"
#include "twerrors/try.h"

namespace tidewren::postgres {

namespace {

constexpr Statement kFind{"tw_session_find", "SELECT data FROM user_sessions WHERE id = $1"};
constexpr Statement kList{"tw_session_list", "SELECT data FROM user_sessions ORDER BY id"};
constexpr Statement kListUser{"tw_session_list_user",
                              "SELECT data FROM user_sessions WHERE user_id = $1 ORDER BY user_seq"};
constexpr Statement kRemove{"tw_session_remove", "DELETE FROM user_sessions WHERE id = $1"};
constexpr Statement kRemoveUser{"tw_session_remove_user", "DELETE FROM user_sessions WHERE user_id = $1"};
// A session keeps its place among its user's sessions while its user stays the same.
constexpr Statement kSave{"tw_session_save",
                          "INSERT INTO user_sessions AS s (id, user_id, user_seq, data) "
                          "VALUES ($1, $2, nextval('index_seq'), $3) "
                          "ON CONFLICT (id) DO UPDATE SET data = EXCLUDED.data, user_id = EXCLUDED.user_id, "
                          "user_seq = CASE WHEN s.user_id = EXCLUDED.user_id THEN s.user_seq ELSE EXCLUDED.user_seq END"};
constexpr Statement kSaveIfPresent{"tw_session_save_if_present",
                                   "UPDATE user_sessions SET data = $3, user_id = $2, "
                                   "user_seq = CASE WHEN user_id = $2 THEN user_seq ELSE nextval('index_seq') END "
                                   "WHERE id = $1"};
// The user's sessions beyond the newest `$2`, oldest first.
constexpr Statement kTrim{"tw_session_trim",
                          "DELETE FROM user_sessions WHERE id IN (SELECT id FROM user_sessions WHERE user_id = $1 "
                          "ORDER BY user_seq DESC OFFSET $2)"};

}  // namespace

Result<models::UserSession> userSessionRepository::FindID(std::string_view id) {
  return findRecord<models::UserSession>(*db, kFind, id, "Session");
}

Result<std::vector<models::UserSession>> userSessionRepository::list(const Statement& st,
                                                                       std::initializer_list<std::string_view> params) {
  std::vector<models::UserSession> out;
  TW_TRY(db->Run(Mode::kStatement, [&](Conn& conn) -> Status {
    TW_ASSIGN(auto rows, conn.Exec(st, params));
    TW_ASSIGN(auto list, decodeAll<models::UserSession>(rows));
    out = std::move(list);
    return {};
  }));
  return out;
}

Result<std::vector<models::UserSession>> userSessionRepository::List() { return list(kList, {}); }

Result<std::vector<models::UserSession>> userSessionRepository::ListUser(const models::User& user) {
  if (!listable(user.ID)) return std::vector<models::UserSession>();
  return list(kListUser, {user.ID});
}

Status userSessionRepository::Remove(const models::UserSession& session) {
  return db->Run(Mode::kStatement, [&](Conn& conn) -> Status {
    return done(conn.Exec(kRemove, {session.ID}));
  });
}

Status userSessionRepository::RemoveUser(const models::User& user) {
  if (!listable(user.ID)) return {};
  return db->Run(Mode::kStatement, [&](Conn& conn) -> Status {
    return done(conn.Exec(kRemoveUser, {user.ID}));
  });
}

Status userSessionRepository::Save(const models::UserSession& session) {
  TW_TRY(checkKey(session.ID));
  TW_TRY(checkIndexValue(session.UserID));
  TW_ASSIGN(auto data, recordcodec::Encode(session));
  return db->Run(Mode::kStatement, [&](Conn& conn) -> Status {
    return done(conn.Exec(kSave, {session.ID, session.UserID, data}));
  });
}

Status userSessionRepository::Create(const models::UserSession& session, std::size_t keep,
                                     std::optional<models::Stamp> stamp) {
  TW_TRY(checkKey(session.ID));
  TW_TRY(checkIndexValue(session.UserID));
  TW_ASSIGN(const std::string data, recordcodec::Encode(session));
  const std::string kept = int8Param(std::max<std::size_t>(keep, 1));
  // Run again after an unknown outcome, it stores the same and removes nothing more.
  return db->Run(Mode::kIdempotentTransaction, [&](Conn& conn) -> Status {
    TW_TRY(done(conn.Exec(kLockUserRecords, {session.UserID})));
    TW_TRY(done(conn.Exec(kSave, {session.ID, session.UserID, data})));
    TW_TRY(SetEpoch(conn, kSessionEpochs, session.ID, stamp));
    if (!listable(session.UserID)) return {};
    return done(conn.Exec(kTrim, {session.UserID, kept}));
  });
}

Result<bool> userSessionRepository::SaveIfPresent(const models::UserSession& session) {
  TW_TRY(checkIndexValue(session.UserID));
  TW_ASSIGN(auto data, recordcodec::Encode(session));
  bool saved = false;
  TW_TRY(db->Run(Mode::kStatement, [&](Conn& conn) -> Status {
    TW_ASSIGN(auto r, conn.Exec(kSaveIfPresent, {session.ID, session.UserID, data}));
    saved = r.Affected() == 1;
    return {};
  }));
  return saved;
}

}  // namespace tidewren::postgres
