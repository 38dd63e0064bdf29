// Storing, finding and sweeping idempotency keys in the embedded store.
#include "database/drivers/bolt/idempotency.h"

#include <string>
#include <vector>

#include "database/drivers/bolt/errors.h"
#include "database/drivers/bolt/records.h"
#include "recordcodec/idempotency.h"
#include "twerrors/try.h"

namespace tidewren::bolt {

Status PrepareKey(kv::Tx& tx, const repositories::Receipt* receipt, preparedWrite& write) {
  if (!receipt) return {};
  return PrepareMadeKey(tx, receipt->Key, receipt->Keep, write);
}

Status PrepareMadeKey(kv::Tx& tx, const models::IdempotencyKey& key, std::size_t keep, preparedWrite& write) {
  const std::string id = models::IdempotencyID(key.UserID, key.Key);
  TW_ASSIGN(const kv::Bucket b, recordBucket(tx, kIdempotencyBucket));
  TW_ASSIGN(const std::optional<std::string_view> seen, b.Get(id));
  if (seen) {
    // An expired key not yet swept is taken over; a live one answers its own request.
    TW_ASSIGN(const std::int64_t expires, recordcodec::IdempotencyKeyExpires(*seen));
    if (key.Created < expires) return twerrors::Fail(repositories::KeyInUse());
  }
  write.Expect(kIdempotencyBucket, id, seen);
  TW_ASSIGN(const indexTx itx, kIdempotencyUserIdx.WithTx(tx));
  std::vector<indexRecord> records;
  if (!seen) {
    // The user's list is in first-saved order: the oldest keys lead it.
    TW_ASSIGN(const std::vector<std::string> held, itx.Get(key.UserID));
    keep = std::max<std::size_t>(keep, 1);
    for (std::size_t i = 0; i + keep <= held.size(); ++i) {
      records.push_back({held[i], {}});
      write.Put(kIdempotencyBucket, held[i], std::nullopt);
    }
    records.push_back({id, {key.UserID}});
    TW_ASSIGN(indexRewrite rewrite, itx.PrepareAll(records));
    write.Rewrite(kIdempotencyUserIdx, std::move(rewrite));
  }
  write.Put(kIdempotencyBucket, id, recordcodec::EncodeIdempotencyKey(key));
  return {};
}

Result<std::unique_ptr<keyRepository>> newKeyRepository(std::shared_ptr<kv::Store> db) {
  TW_TRY(createRecordBucket(*db, kIdempotencyBucket));
  TW_ASSIGN(const index idx, newModelIndex(*db, kIdempotencyBucket, "UserID"));
  (void)idx;
  return std::make_unique<keyRepository>(std::move(db));
}

Result<std::optional<models::IdempotencyKey>> keyRepository::Find(std::string_view user_id, std::string_view key) {
  std::optional<models::IdempotencyKey> out;
  TW_TRY(db->View([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(const kv::Bucket b, recordBucket(tx, kIdempotencyBucket));
    TW_ASSIGN(const std::optional<std::string_view> raw, b.Get(models::IdempotencyID(user_id, key)));
    if (!raw) return {};
    out.emplace();
    out->UserID = user_id;
    out->Key = key;
    return recordcodec::DecodeIdempotencyKey(*raw, *out);
  }));
  return out;
}

Result<repositories::IdempotencyRepository::SweepStep> keyRepository::RemoveExpired(std::int64_t now,
                                                                                     std::string_view after,
                                                                                     std::size_t limit) {
  SweepStep step;
  if (limit == 0) return step;
  std::vector<std::string> dead;
  TW_TRY(db->View([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(const kv::Bucket b, recordBucket(tx, kIdempotencyBucket));
    TW_ASSIGN(kv::Cursor c, b.NewCursor());
    auto e = after.empty() ? c.First() : c.Seek(after);
    if (e && *e && (*e)->Key == after) e = c.Next();
    for (std::size_t looked = 0;; e = c.Next()) {
      TW_TRY(e);
      if (!*e) return {};
      auto expires = recordcodec::IdempotencyKeyExpires((*e)->Value);
      if (expires && *expires <= now) dead.emplace_back((*e)->Key);
      if (++looked == limit) {
        step.next = std::string((*e)->Key);
        return {};
      }
    }
  }));
  if (dead.empty()) return step;
  TW_TRY(db->Update([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(const kv::Bucket b, recordBucket(tx, kIdempotencyBucket));
    std::vector<std::string> gone;
    for (const std::string& id : dead) {
      TW_ASSIGN(const std::optional<std::string_view> raw, b.Get(id));
      if (!raw) continue;
      // Taken over by a new request since: not this sweep's to remove.
      auto expires = recordcodec::IdempotencyKeyExpires(*raw);
      if (expires && *expires <= now) gone.push_back(id);
    }
    for (const std::string& id : gone) TW_TRY(b.Delete(id));
    TW_ASSIGN(const indexTx itx, kIdempotencyUserIdx.WithTx(tx));
    TW_TRY(itx.RemoveAll(gone));
    step.removed = gone.size();
    return {};
  }));
  return step;
}

}  // namespace tidewren::bolt
