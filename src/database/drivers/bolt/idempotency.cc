// Storing, finding and sweeping idempotency keys in the embedded store.
#include "database/drivers/bolt/idempotency.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "database/drivers/bolt/errors.h"
#include "database/drivers/bolt/records.h"
#include "recordcodec/idempotency.h"
#include "twerrors/try.h"

namespace tidewren::bolt {

namespace {

constexpr std::size_t kStampBytes = 8;

std::string stamp(std::int64_t created) {
  std::string out;
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((static_cast<std::uint64_t>(created) >> (8 * i)) & 0xff));
  return out;
}

// The key of the record of `key` in the order bucket.
std::string orderKey(std::string_view user_id, std::string_view created, std::string_view key) {
  std::string out = models::IdempotencyID(user_id, {});
  out.append(created).append(key);
  return out;
}

// The lookup ID of a record of the order bucket under the prefix of `user_id`.
std::string idOfOrderKey(std::string_view user_id, std::string_view order) {
  return models::IdempotencyID(user_id, order.substr(std::min(order.size(), user_id.size() + 1 + kStampBytes)));
}

// The keys of `bucket` that start with `prefix`, in order; at most `most`.
Result<std::vector<std::string_view>> keysWith(kv::Tx& tx, std::string_view bucket, std::string_view prefix,
                                               std::size_t most = SIZE_MAX) {
  TW_ASSIGN(const kv::Bucket b, recordBucket(tx, bucket));
  TW_ASSIGN(kv::Cursor c, b.NewCursor());
  std::vector<std::string_view> out;
  for (auto e = c.Seek(prefix); out.size() < most; e = c.Next()) {
    TW_TRY(e);
    if (!*e || !(*e)->Key.starts_with(prefix)) break;
    out.push_back((*e)->Key);
  }
  return out;
}

// The stored record of the user's key, with its key in the order bucket; none when absent.
struct found {
  std::string order;
  std::string_view raw;
};
Result<std::optional<found>> findRecord(kv::Tx& tx, std::string_view user_id, std::string_view key,
                                        std::optional<std::string_view>* lookup = nullptr) {
  TW_ASSIGN(const kv::Bucket ids, recordBucket(tx, kIdempotencyBucket));
  TW_ASSIGN(const std::optional<std::string_view> created, ids.Get(models::IdempotencyID(user_id, key)));
  if (lookup) *lookup = created;
  if (!created) return std::nullopt;
  TW_ASSIGN(const kv::Bucket records, recordBucket(tx, kIdempotencyOrderBucket));
  found f{orderKey(user_id, *created, key), {}};
  TW_ASSIGN(const std::optional<std::string_view> raw, records.Get(f.order));
  if (!raw) return std::nullopt;
  f.raw = *raw;
  return f;
}

}  // namespace

Status PrepareKey(kv::Tx& tx, const repositories::Receipt* receipt, preparedWrite& write) {
  if (!receipt) return {};
  return PrepareMadeKey(tx, receipt->Key, receipt->Keep, receipt->Trim, write);
}

Status PrepareMadeKey(kv::Tx& tx, const models::IdempotencyKey& key, std::size_t keep, bool trim,
                      preparedWrite& write) {
  const std::string id = models::IdempotencyID(key.UserID, key.Key);
  std::optional<std::string_view> lookup;
  TW_ASSIGN(const std::optional<found> seen, findRecord(tx, key.UserID, key.Key, &lookup));
  if (seen) {
    // An expired key not yet swept is taken over; a live one answers its own request.
    TW_ASSIGN(const std::int64_t expires, recordcodec::IdempotencyKeyExpires(seen->raw));
    if (key.Created < expires) return twerrors::Fail(repositories::KeyInUse());
    write.Put(kIdempotencyOrderBucket, seen->order, std::nullopt);
  } else if (trim) {
    // The oldest go, beyond the new one, without a check: a key removed twice is gone.
    const std::string prefix = models::IdempotencyID(key.UserID, {});
    TW_ASSIGN(const std::vector<std::string_view> held, keysWith(tx, kIdempotencyBucket, prefix));
    keep = std::max<std::size_t>(keep, 1);
    if (held.size() >= keep) {
      TW_ASSIGN(const std::vector<std::string_view> oldest,
                keysWith(tx, kIdempotencyOrderBucket, prefix, held.size() - keep + 1));
      for (std::size_t i = 0; i < oldest.size(); ++i) {
        write.Put(kIdempotencyOrderBucket, oldest[i], std::nullopt);
        write.Put(kIdempotencyBucket, idOfOrderKey(key.UserID, oldest[i]), std::nullopt);
      }
    }
  }
  // The lookup entry holds while as seen: of two writes under one key, one stores it.
  write.Expect(kIdempotencyBucket, id, lookup);
  const std::string created = stamp(key.Created);
  write.Put(kIdempotencyOrderBucket, orderKey(key.UserID, created, key.Key), recordcodec::EncodeIdempotencyKey(key));
  write.Put(kIdempotencyBucket, id, created);
  return {};
}

Status PrepareUserKeysRemoval(kv::Tx& tx, std::string_view user_id, preparedWrite& write) {
  const std::string prefix = models::IdempotencyID(user_id, {});
  for (std::string_view bucket : {kIdempotencyBucket, kIdempotencyOrderBucket}) {
    TW_ASSIGN(const std::vector<std::string_view> held, keysWith(tx, bucket, prefix));
    for (std::string_view k : held) write.Put(bucket, k, std::nullopt);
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
    TW_ASSIGN(const std::optional<found> f, findRecord(tx, user_id, key));
    if (!f) return {};
    out.emplace();
    out->UserID = user_id;
    out->Key = key;
    return recordcodec::DecodeIdempotencyKey(f->raw, *out);
  }));
  return out;
}

Result<repositories::IdempotencyRepository::SweepStep> keyRepository::RemoveExpired(std::int64_t now,
                                                                                     std::string_view after,
                                                                                     std::size_t limit) {
  SweepStep step;
  if (limit == 0) return step;
  // The records found expired, in the order bucket, with their bytes as they were seen.
  struct dead {
    std::string order, raw;
  };
  std::vector<dead> found;
  TW_TRY(db->View([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(step.next, sweepStep(tx, kIdempotencyOrderBucket, after, limit, [&](const kv::Entry& e) {
      auto expires = recordcodec::IdempotencyKeyExpires(e.Value);
      if (expires && *expires <= now) found.push_back({std::string(e.Key), std::string(e.Value)});
    }));
    return {};
  }));
  if (found.empty()) return step;
  TW_TRY(db->Update([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(const kv::Bucket records, recordBucket(tx, kIdempotencyOrderBucket));
    TW_ASSIGN(const kv::Bucket ids, recordBucket(tx, kIdempotencyBucket));
    for (const dead& d : found) {
      TW_ASSIGN(const std::optional<std::string_view> raw, records.Get(d.order));
      if (!raw || *raw != d.raw) continue;  // gone since
      TW_TRY(records.Delete(d.order));
      // The lookup entry goes unless the key was taken over since (a newer record).
      const std::size_t cut = d.order.find('\0');
      const std::string_view user(d.order.data(), cut == std::string::npos ? 0 : cut);
      const std::string id = idOfOrderKey(user, d.order);
      TW_ASSIGN(const std::optional<std::string_view> created, ids.Get(id));
      if (created && *created == std::string_view(d.order).substr(user.size() + 1, kStampBytes)) TW_TRY(ids.Delete(id));
      ++step.removed;
    }
    return {};
  }));
  return step;
}

}  // namespace tidewren::bolt
