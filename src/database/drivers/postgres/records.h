// Steps shared by the repositories: key checks and decoding rows of MessagePack payloads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/drivers/postgres/conn.h"
#include "database/drivers/postgres/pool.h"
#include "models/account.h"
#include "recordcodec/codec.h"
#include "twerrors/try.h"
#include "twerrors/twerrors.h"

namespace tidewren::postgres {

// The longest record ID or indexed value stored: the embedded store's limit, so that both
// drivers accept exactly the same records.
inline constexpr std::size_t kMaxKeySize = 511;

// A record ID to write: an empty one is a fault, a longer one than kMaxKeySize the 400
// TWError "Key is too long for the store (at most 511 bytes)".
Status checkKey(std::string_view id);
// An indexed value (owner, goal activity) to write: longer than kMaxKeySize is that 400.
Status checkIndexValue(std::string_view value);

// True when `value` can be listed under: the embedded index keeps no entry for the empty
// text (nor for one it could not hold).
inline bool listable(std::string_view value) { return !value.empty() && value.size() <= kMaxKeySize; }

// An int8 parameter in binary form: eight bytes, most significant first.
inline std::string int8Param(std::uint64_t v) {
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xff);
    v >>= 8;
  }
  return out;
}

// Serialises, until the end of its transaction, the transactions that change the records
// of one user against a per-user cap (its sessions, its tokens).
inline constexpr Statement kLockUserRecords{
    "tw_lock_user_records",
    "SELECT pg_advisory_xact_lock(hashtextextended('tidewren user ' || coalesce(current_schema(), '') || ' ' || "
    "encode($1, 'hex'), 0))"};

// The outcome of a statement whose rows are not read.
inline Status done(const Result<Rows>& rows) {
  TW_TRY(rows);
  return {};
}

// The table of the account epochs of one kind of credential: its statements.
struct EpochTable {
  Statement set;    // ($1 credential ID, $2 the stamp's bytes)
  Statement clear;  // ($1 credential ID)
};
inline constexpr EpochTable kSessionEpochs{
    {"tw_session_epoch_set",
     "INSERT INTO session_epochs (session_id, stamp) VALUES ($1, $2) "
     "ON CONFLICT (session_id) DO UPDATE SET stamp = EXCLUDED.stamp"},
    {"tw_session_epoch_clear", "DELETE FROM session_epochs WHERE session_id = $1"}};
inline constexpr EpochTable kTokenEpochs{
    {"tw_token_epoch_set",
     "INSERT INTO token_epochs (token_id, stamp) VALUES ($1, $2) "
     "ON CONFLICT (token_id) DO UPDATE SET stamp = EXCLUDED.stamp"},
    {"tw_token_epoch_clear", "DELETE FROM token_epochs WHERE token_id = $1"}};

// Keeps `stamp` beside the credential `id` (none: takes away any it had), in the caller's
// transaction, after the credential's row is written.
Status SetEpoch(Conn& conn, const EpochTable& table, std::string_view id, std::optional<models::Stamp> stamp);

// Every row's first column decoded into a new record, in row order. One damaged payload
// fails the whole list.
template <class T>
Result<std::vector<T>> decodeAll(const Rows& rows) {
  std::vector<T> out;
  out.reserve(static_cast<std::size_t>(rows.Count()));
  for (int i = 0; i < rows.Count(); ++i) {
    T record;
    TW_TRY(recordcodec::Decode(rows.Bytes(i, 0), record));
    out.push_back(std::move(record));
  }
  return out;
}

// Runs a one-row lookup and decodes its payload over `into`; false when there is no row.
template <class T>
Result<bool> findInto(Conn& conn, const Statement& st, std::string_view id, T& into) {
  TW_ASSIGN(auto rows, conn.Exec(st, {id}));
  if (rows.Count() == 0) return false;
  TW_TRY(recordcodec::Decode(rows.Bytes(0, 0), into));
  return true;
}

// FindID of a repository: one lookup in a statement of its own, a new record decoded from the
// row, or NotFound of `kind` when there is none.
template <class T>
Result<T> findRecord(Pool& pool, const Statement& st, std::string_view id, const std::string& kind) {
  T record;
  bool found = false;
  TW_TRY(pool.Run(Mode::kStatement, [&](Conn& conn) -> Status {
    record = T();
    TW_ASSIGN(auto f, findInto(conn, st, id, record));
    found = f;
    return {};
  }));
  if (!found) return twerrors::Fail(twerrors::NotFound(kind));
  return record;
}

}  // namespace tidewren::postgres
