// Storing, finding and sweeping idempotency keys in the embedded store.
#include "database/drivers/bolt/idempotency.h"

#include <algorithm>
#include <string>
#include <vector>

#include "database/drivers/bolt/errors.h"
#include "database/drivers/bolt/records.h"
#include "recordcodec/idempotency.h"
#include "twerrors/try.h"

namespace tidewren::bolt {

namespace {

// The key of `key`'s entry in the order bucket.
std::string orderKey(std::string_view user_id, std::int64_t created, std::string_view key) {
  std::string out;
  out.reserve(user_id.size() + 10 + key.size());
  out.append(user_id).push_back('\0');
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((static_cast<std::uint64_t>(created) >> (8 * i)) & 0xff));
  out.append(key);
  return out;
}

// The ID in "Idempotency" of an entry of the order bucket under the prefix of `user_id`.
std::string idOfOrderKey(std::string_view user_id, std::string_view order) {
  return models::IdempotencyID(user_id, order.substr(std::min(order.size(), user_id.size() + 9)));
}

// The keys of the order bucket that start with `prefix`, in order.
Result<std::vector<std::string_view>> orderKeys(kv::Tx& tx, std::string_view prefix) {
  TW_ASSIGN(const kv::Bucket order, recordBucket(tx, kIdempotencyOrderBucket));
  TW_ASSIGN(kv::Cursor c, order.NewCursor());
  std::vector<std::string_view> out;
  for (auto e = c.Seek(prefix);; e = c.Next()) {
    TW_TRY(e);
    if (!*e || !(*e)->Key.starts_with(prefix)) return out;
    out.push_back((*e)->Key);
  }
}

}  // namespace

Status PrepareKey(kv::Tx& tx, const repositories::Receipt* receipt, preparedWrite& write) {
  if (!receipt) return {};
  return PrepareMadeKey(tx, receipt->Key, receipt->Keep, write);
}

Status PrepareMadeKey(kv::Tx& tx, const models::IdempotencyKey& key, std::size_t keep, preparedWrite& write) {
  const std::string id = models::IdempotencyID(key.UserID, key.Key);
  TW_ASSIGN(const kv::Bucket b, recordBucket(tx, kIdempotencyBucket));
  TW_ASSIGN(const std::optional<std::string_view> seen, b.Get(id));
  const std::string prefix = models::IdempotencyID(key.UserID, {});
  std::vector<std::string_view> held;
  if (seen) {
    // An expired key not yet swept is taken over; a live one answers its own request.
    models::IdempotencyKey old;
    TW_TRY(recordcodec::DecodeIdempotencyKey(*seen, old));
    if (key.Created < old.Expires) return twerrors::Fail(repositories::KeyInUse());
    write.Put(kIdempotencyOrderBucket, orderKey(key.UserID, old.Created, key.Key), std::nullopt);
  } else {
    // The oldest go, beyond the new one. Removed without a check: a key removed twice is gone.
    TW_ASSIGN(held, orderKeys(tx, prefix));
    keep = std::max<std::size_t>(keep, 1);
    for (std::size_t i = 0; i + keep <= held.size(); ++i) {
      write.Put(kIdempotencyOrderBucket, held[i], std::nullopt);
      write.Put(kIdempotencyBucket, idOfOrderKey(key.UserID, held[i]), std::nullopt);
    }
  }
  write.Expect(kIdempotencyBucket, id, seen);
  write.Put(kIdempotencyOrderBucket, orderKey(key.UserID, key.Created, key.Key), "");
  write.Put(kIdempotencyBucket, id, recordcodec::EncodeIdempotencyKey(key));
  return {};
}

Status PrepareUserKeysRemoval(kv::Tx& tx, std::string_view user_id, preparedWrite& write) {
  TW_ASSIGN(const std::vector<std::string_view> held, orderKeys(tx, models::IdempotencyID(user_id, {})));
  for (std::string_view order : held) {
    write.Put(kIdempotencyOrderBucket, order, std::nullopt);
    write.Put(kIdempotencyBucket, idOfOrderKey(user_id, order), std::nullopt);
  }
  return {};
}

Result<std::unique_ptr<keyRepository>> newKeyRepository(std::shared_ptr<kv::Store> db) {
  TW_TRY(createRecordBucket(*db, kIdempotencyBucket));
  TW_TRY(createRecordBucket(*db, kIdempotencyOrderBucket));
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
  // A key found expired, with its stored bytes as they were seen.
  struct dead {
    std::string id, raw;
  };
  std::vector<dead> found;
  TW_TRY(db->View([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(const kv::Bucket b, recordBucket(tx, kIdempotencyBucket));
    TW_ASSIGN(kv::Cursor c, b.NewCursor());
    auto e = after.empty() ? c.First() : c.Seek(after);
    if (e && *e && (*e)->Key == after) e = c.Next();
    for (std::size_t looked = 0;; e = c.Next()) {
      TW_TRY(e);
      if (!*e) return {};
      auto expires = recordcodec::IdempotencyKeyExpires((*e)->Value);
      if (expires && *expires <= now) found.push_back({std::string((*e)->Key), std::string((*e)->Value)});
      if (++looked == limit) {
        step.next = std::string((*e)->Key);
        return {};
      }
    }
  }));
  if (found.empty()) return step;
  TW_TRY(db->Update([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(const kv::Bucket b, recordBucket(tx, kIdempotencyBucket));
    TW_ASSIGN(const kv::Bucket order, recordBucket(tx, kIdempotencyOrderBucket));
    for (const dead& d : found) {
      TW_ASSIGN(const std::optional<std::string_view> raw, b.Get(d.id));
      // Taken over by a new request since, or gone: not this sweep's to remove.
      if (!raw || *raw != d.raw) continue;
      models::IdempotencyKey key;
      TW_TRY(recordcodec::DecodeIdempotencyKey(d.raw, key));
      const std::size_t cut = d.id.rfind('\0');
      const std::string_view user(d.id.data(), cut == std::string::npos ? 0 : cut);
      TW_TRY(order.Delete(orderKey(user, key.Created, std::string_view(d.id).substr(user.size() + 1))));
      TW_TRY(b.Delete(d.id));
      ++step.removed;
    }
    return {};
  }));
  return step;
}

}  // namespace tidewren::bolt
