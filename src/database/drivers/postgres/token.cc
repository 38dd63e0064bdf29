#include "database/drivers/postgres/token.h"

#include "database/drivers/postgres/records.h"

#include <cstdint>

#include "twerrors/try.h"

namespace tidewren::postgres {

namespace {

constexpr Statement kFind{"tw_token_find", "SELECT data FROM tokens WHERE id = $1"};
constexpr Statement kFindHash{"tw_token_find_hash", "SELECT data FROM tokens WHERE hash = $1"};
constexpr Statement kOwnerOfHash{"tw_token_owner_of_hash", "SELECT id FROM tokens WHERE hash = $1"};
constexpr Statement kList{"tw_token_list", "SELECT data FROM tokens ORDER BY id"};
constexpr Statement kListUser{"tw_token_list_user", "SELECT data FROM tokens WHERE user_id = $1 ORDER BY user_seq"};
constexpr Statement kRemove{"tw_token_remove", "DELETE FROM tokens WHERE id = $1"};
// A token keeps its place among its user's tokens while its user stays the same.
constexpr Statement kSave{"tw_token_save",
                          "INSERT INTO tokens AS t (id, user_id, user_seq, hash, data) "
                          "VALUES ($1, $2, nextval('index_seq'), $3, $4) "
                          "ON CONFLICT (id) DO UPDATE SET data = EXCLUDED.data, hash = EXCLUDED.hash, "
                          "user_id = EXCLUDED.user_id, "
                          "user_seq = CASE WHEN t.user_id = EXCLUDED.user_id THEN t.user_seq ELSE EXCLUDED.user_seq END"};
constexpr Statement kLock{"tw_token_lock", "SELECT data FROM tokens WHERE id = $1 FOR UPDATE"};
constexpr Statement kSetData{"tw_token_set_data", "UPDATE tokens SET data = $2 WHERE id = $1"};
constexpr Statement kCountOthers{"tw_token_count_others",
                                 "SELECT count(*)::int8 FROM tokens WHERE user_id = $1 AND id <> $2"};

}  // namespace

Result<models::Token> tokenRepository::FindID(std::string_view id) {
  return findRecord<models::Token>(*db, kFind, id, "Token");
}

Result<models::Token> tokenRepository::FindHash(std::string_view hash) {
  auto found = findRecord<models::Token>(*db, kFindHash, hash, "Token");
  if (found && !models::SameTokenHash(found->Hash, hash)) return twerrors::Fail(twerrors::NotFound("Token"));
  return found;
}

Result<std::vector<models::Token>> tokenRepository::list(const Statement& st,
                                                         std::initializer_list<std::string_view> params) {
  std::vector<models::Token> out;
  TW_TRY(db->Run(Mode::kStatement, [&](Conn& conn) -> Status {
    TW_ASSIGN(auto rows, conn.Exec(st, params));
    TW_ASSIGN(auto list, decodeAll<models::Token>(rows));
    out = std::move(list);
    return {};
  }));
  return out;
}

Result<std::vector<models::Token>> tokenRepository::List() { return list(kList, {}); }

Result<std::vector<models::Token>> tokenRepository::ListUser(const models::User& user) {
  if (!listable(user.ID)) return std::vector<models::Token>();
  return list(kListUser, {user.ID});
}

Status tokenRepository::Save(const models::Token& token) {
  TW_TRY(checkKey(token.ID));
  TW_TRY(checkIndexValue(token.UserID));
  TW_TRY(checkKey(token.Hash));
  TW_ASSIGN(auto data, recordcodec::Encode(token));
  return db->Run(Mode::kIdempotentTransaction, [&](Conn& conn) -> Status {
    TW_ASSIGN(auto owner, conn.Exec(kOwnerOfHash, {token.Hash}));
    if (owner.Count() > 0 && owner.Bytes(0, 0) != token.ID) {
      return twerrors::Fail(twerrors::New(409, "Token already exists"));
    }
    return done(conn.Exec(kSave, {token.ID, token.UserID, token.Hash, data}));
  });
}

Result<bool> tokenRepository::Create(const models::Token& token, std::size_t most,
                                     std::optional<models::Stamp> stamp) {
  TW_TRY(checkKey(token.ID));
  TW_TRY(checkIndexValue(token.UserID));
  TW_TRY(checkKey(token.Hash));
  TW_ASSIGN(const std::string data, recordcodec::Encode(token));
  bool created = false;
  // Run again after an unknown outcome, the count leaves the token itself out: the same answer.
  TW_TRY(db->Run(Mode::kIdempotentTransaction, [&](Conn& conn) -> Status {
    created = false;
    TW_TRY(done(conn.Exec(kLockUserRecords, {token.UserID})));
    TW_ASSIGN(const Rows held, conn.Exec(kCountOthers, {token.UserID, token.ID}));
    if (static_cast<std::uint64_t>(held.Int(0, 0)) >= most) return {};
    TW_ASSIGN(const Rows owner, conn.Exec(kOwnerOfHash, {token.Hash}));
    if (owner.Count() > 0 && owner.Bytes(0, 0) != token.ID) {
      return twerrors::Fail(twerrors::New(409, "Token already exists"));
    }
    TW_TRY(done(conn.Exec(kSave, {token.ID, token.UserID, token.Hash, data})));
    TW_TRY(SetEpoch(conn, kTokenEpochs, token.ID, stamp));
    created = true;
    return {};
  }));
  return created;
}

Status tokenRepository::Remove(const models::Token& token) {
  return db->Run(Mode::kStatement, [&](Conn& conn) -> Status { return done(conn.Exec(kRemove, {token.ID})); });
}

Result<bool> tokenRepository::SaveLastUsed(std::string_view id, const chrono::Time& when) {
  bool saved = false;
  TW_TRY(db->Run(Mode::kIdempotentTransaction, [&](Conn& conn) -> Status {
    saved = false;
    models::Token token;
    TW_ASSIGN(auto found, findInto(conn, kLock, id, token));
    if (!found || !token.LastUsed.Before(when)) return {};
    token.LastUsed = when;
    TW_ASSIGN(auto data, recordcodec::Encode(token));
    TW_TRY(conn.Exec(kSetData, {id, data}));
    saved = true;
    return {};
  }));
  return saved;
}

}  // namespace tidewren::postgres
