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

}  // namespace tidewren::bolt
