// Idempotency keys in the bucket "Idempotency", listed by user; stored only inside the writes they answer.
#pragma once

#include <memory>
#include <string_view>

#include "database/drivers/bolt/idx.h"
#include "database/drivers/bolt/kv.h"
#include "database/drivers/bolt/prepared.h"
#include "database/repositories/repositories.h"

namespace tidewren::bolt {

// The index of keys by user, which the repositories that store keys share (read-only).
inline const bolt::index kIdempotencyUserIdx{{"_idx", "Idempotency", "UserID"}};

// Adds to `write` the key of `receipt` with its answer made from `record`, and the removal of
// the user's oldest keys past receipt->Keep; nothing when `receipt` is null. KeyInUse (and
// nothing to write) when a live key of the user and name is stored already.
template <class Record>
Status PrepareKey(kv::Tx& tx, const repositories::Receipt* receipt, const Record& record, preparedWrite& write);
// The same with the answer the receipt carries.
Status PrepareKey(kv::Tx& tx, const repositories::Receipt* receipt, preparedWrite& write);
// The key as made, added to `write`.
Status PrepareMadeKey(kv::Tx& tx, const models::IdempotencyKey& key, std::size_t keep, preparedWrite& write);

template <class Record>
Status PrepareKey(kv::Tx& tx, const repositories::Receipt* receipt, const Record& record, preparedWrite& write) {
  if (!receipt) return {};
  TW_ASSIGN(const models::IdempotencyKey key, receipt->For(record));
  return PrepareMadeKey(tx, key, receipt->Keep, write);
}

class keyRepository final : public repositories::IdempotencyRepository {
 public:
  explicit keyRepository(std::shared_ptr<kv::Store> db) : db(std::move(db)) {}

  Result<std::optional<models::IdempotencyKey>> Find(std::string_view user_id, std::string_view key) override;
  Result<SweepStep> RemoveExpired(std::int64_t now, std::string_view after, std::size_t limit) override;

 private:
  const std::shared_ptr<kv::Store> db;
};

// Creates the bucket "Idempotency" and its index when missing.
Result<std::unique_ptr<keyRepository>> newKeyRepository(std::shared_ptr<kv::Store> db);

}  // namespace tidewren::bolt
