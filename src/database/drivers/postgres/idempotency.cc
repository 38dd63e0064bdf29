// Storing, finding and sweeping idempotency keys in PostgreSQL.
#include "database/drivers/postgres/idempotency.h"

#include <algorithm>
#include <string>

#include "database/drivers/postgres/records.h"
#include "recordcodec/idempotency.h"
#include "twerrors/try.h"

namespace tidewren::postgres {

namespace {

constexpr Statement kFind{"tw_key_find", "SELECT data FROM idempotency_keys WHERE user_id = $1 AND key = $2"};
// A new key, or one that expired before $5 taken over; no row when a live one is stored.
constexpr Statement kPut{"tw_key_put",
                         "INSERT INTO idempotency_keys AS k (user_id, key, seq, expires, data) "
                         "VALUES ($1, $2, nextval('index_seq'), $3::int8, $4) "
                         "ON CONFLICT (user_id, key) DO UPDATE SET seq = EXCLUDED.seq, expires = EXCLUDED.expires, "
                         "data = EXCLUDED.data WHERE k.expires <= $5::int8"};
// Keeps the user's newest $2 + 1 keys. Rows that another transaction is removing are left to
// it, so that keyed writes of one user at the cap do not wait for each other.
constexpr Statement kTrim{"tw_key_trim",
                          "WITH old AS (SELECT ctid FROM idempotency_keys WHERE user_id = $1 AND seq < "
                          "(SELECT seq FROM idempotency_keys WHERE user_id = $1 ORDER BY seq DESC OFFSET $2::int8 LIMIT 1) "
                          "FOR UPDATE SKIP LOCKED) "
                          "DELETE FROM idempotency_keys k USING old WHERE k.ctid = old.ctid"};
constexpr Statement kSweep{"tw_key_sweep",
                           "DELETE FROM idempotency_keys WHERE ctid = ANY (ARRAY("
                           "SELECT ctid FROM idempotency_keys WHERE expires <= $1::int8 LIMIT $2::int8))"};

}  // namespace

Status PutKey(Conn& conn, const models::IdempotencyKey& key, std::size_t keep) {
  TW_TRY(checkIndexValue(key.UserID));
  const std::string data = recordcodec::EncodeIdempotencyKey(key);
  TW_ASSIGN(const Rows put, conn.Exec(kPut, {key.UserID, key.Key, int8Param(static_cast<std::uint64_t>(key.Expires)),
                                             data, int8Param(static_cast<std::uint64_t>(key.Created))}));
  if (put.Affected() == 0) return twerrors::Fail(repositories::KeyInUse());
  keep = std::max<std::size_t>(keep, 1);
  return done(conn.Exec(kTrim, {key.UserID, int8Param(keep - 1)}));
}

Result<std::optional<models::IdempotencyKey>> keyRepository::Find(std::string_view user_id, std::string_view key) {
  std::optional<models::IdempotencyKey> out;
  TW_TRY(db->Run(Mode::kStatement, [&](Conn& conn) -> Status {
    out.reset();
    TW_ASSIGN(const Rows rows, conn.Exec(kFind, {user_id, key}));
    if (rows.Count() == 0) return {};
    out.emplace();
    out->UserID = user_id;
    out->Key = key;
    return recordcodec::DecodeIdempotencyKey(rows.Bytes(0, 0), *out);
  }));
  return out;
}

Result<repositories::IdempotencyRepository::SweepStep> keyRepository::RemoveExpired(std::int64_t now, std::string_view,
                                                                                     std::size_t limit) {
  SweepStep step;
  if (limit == 0) return step;
  TW_TRY(db->Run(Mode::kStatement, [&](Conn& conn) -> Status {
    TW_ASSIGN(const Rows rows, conn.Exec(kSweep, {int8Param(static_cast<std::uint64_t>(now)), int8Param(limit)}));
    step.removed = static_cast<std::size_t>(rows.Affected());
    return {};
  }));
  if (step.removed == limit) step.next = std::string();
  return step;
}

}  // namespace tidewren::postgres
