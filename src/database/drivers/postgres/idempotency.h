// Idempotency keys in the table idempotency_keys; stored only inside the transactions they answer.
#pragma once

#include <memory>
#include <string_view>

#include "database/drivers/postgres/conn.h"
#include "database/drivers/postgres/pool.h"
#include "database/repositories/repositories.h"

namespace tidewren::postgres {

// Stores the key as made, in the caller's transaction, and removes the user's oldest keys
// past `keep`. KeyInUse when a live key of the user and name is stored; a transaction that
// stores the same key meanwhile is waited for (the table's primary key), so that of two
// processes only one stores it.
Status PutKey(Conn& conn, const models::IdempotencyKey& key, std::size_t keep);

// PutKey of the receipt's key with its answer made from `record`; nothing when it is null.
template <class Record>
Status PutKeyFor(Conn& conn, const repositories::Receipt* receipt, const Record& record) {
  if (!receipt) return {};
  TW_ASSIGN(const models::IdempotencyKey key, receipt->For(record));
  return PutKey(conn, key, receipt->Keep);
}

// Removes every key of the user $1 (an account's removal).
inline constexpr Statement kRemoveUserKeys{"tw_key_remove_user", "DELETE FROM idempotency_keys WHERE user_id = $1"};

class keyRepository final : public repositories::IdempotencyRepository {
 public:
  explicit keyRepository(std::shared_ptr<Pool> db) : db(std::move(db)) {}

  Result<std::optional<models::IdempotencyKey>> Find(std::string_view user_id, std::string_view key) override;
  // Removes up to `limit` expired keys in one statement, whichever they are; `after` is not
  // needed (what is removed is gone) and the next step is asked for while a step was full.
  Result<SweepStep> RemoveExpired(std::int64_t now, std::string_view after, std::size_t limit) override;

 private:
  const std::shared_ptr<Pool> db;
};

}  // namespace tidewren::postgres
