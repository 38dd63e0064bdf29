// Idempotency keys in the bucket "Idempotency", a user's in order of creation in
// "IdempotencyOrder"; stored only inside the writes they answer.
#pragma once

#include <memory>
#include <string_view>

#include "database/drivers/bolt/kv.h"
#include "database/drivers/bolt/prepared.h"
#include "database/repositories/repositories.h"

namespace tidewren::bolt {

// Adds to `write` the key as made and, when `trim`, the removal of the user's oldest keys past
// `keep`. KeyInUse (and nothing to write) when a live key of the user and name is stored
// already. The write expects only its own key unchanged, so keyed writes of one user never
// conflict with each other; two that pass the cap at once may leave the user a key or two
// more than `keep` for a moment, until the next trimming write of the user.
Status PrepareMadeKey(kv::Tx& tx, const models::IdempotencyKey& key, std::size_t keep, bool trim,
                      preparedWrite& write);

// PrepareMadeKey of the receipt's key with its answer made from `record`; nothing when the
// receipt is null.
template <class Record>
Status PrepareKey(kv::Tx& tx, const repositories::Receipt* receipt, const Record& record, preparedWrite& write) {
  if (!receipt) return {};
  TW_ASSIGN(const models::IdempotencyKey key, receipt->For(record));
  return PrepareMadeKey(tx, key, receipt->Keep, receipt->Trim, write);
}
// The same with the answer the receipt carries.
Status PrepareKey(kv::Tx& tx, const repositories::Receipt* receipt, preparedWrite& write);

// Adds to `write` the removal of every key of the user (an account's removal).
Status PrepareUserKeysRemoval(kv::Tx& tx, std::string_view user_id, preparedWrite& write);

class keyRepository final : public repositories::IdempotencyRepository {
 public:
  explicit keyRepository(std::shared_ptr<kv::Store> db) : db(std::move(db)) {}

  Result<std::optional<models::IdempotencyKey>> Find(std::string_view user_id, std::string_view key) override;
  Result<SweepStep> RemoveExpired(std::int64_t now, std::string_view after, std::size_t limit) override;

 private:
  const std::shared_ptr<kv::Store> db;
};

// Creates the two buckets when missing.
Result<std::unique_ptr<keyRepository>> newKeyRepository(std::shared_ptr<kv::Store> db);

}  // namespace tidewren::bolt
