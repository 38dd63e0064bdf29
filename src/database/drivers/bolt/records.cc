#include "database/drivers/bolt/records.h"

#include "twerrors/try.h"

namespace tidewren::bolt {

Status createRecordBucket(kv::Store& db, std::string_view name) {
  return db.Update([&](kv::Tx& tx) -> Status {
    TW_TRY(tx.CreateRootBucketIfMissing(name));
    return {};
  });
}

Result<kv::Bucket> recordBucket(kv::Tx& tx, std::string_view name) {
  TW_ASSIGN(std::optional<kv::Bucket> b, tx.RootBucket(name));
  if (!b) return twerrors::Fault("bucket " + std::string(name) + " not found");
  return std::move(*b);
}

Result<std::optional<std::string>> sweepStep(kv::Tx& tx, std::string_view name, std::string_view after,
                                             std::size_t limit, const std::function<void(const kv::Entry&)>& look) {
  TW_ASSIGN(const kv::Bucket b, recordBucket(tx, name));
  TW_ASSIGN(kv::Cursor c, b.NewCursor());
  auto e = after.empty() ? c.First() : c.Seek(after);
  if (e && *e && (*e)->Key == after) e = c.Next();
  for (std::size_t looked = 0;; e = c.Next()) {
    TW_TRY(e);
    if (!*e) return std::nullopt;
    look(**e);
    if (++looked == limit) return std::string((*e)->Key);
  }
}

}  // namespace tidewren::bolt
