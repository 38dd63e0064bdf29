/*
 * Makes and opens the root buckets the repositories keep their records in, telling a failed lookup
 * apart from a bucket that is absent.
 */
#include "database/drivers/bolt/records.h"

namespace tidewren::bolt {

Status createRecordBucket(kv::Store& db, std::string_view name) {
  return db.Update([&](kv::Tx& tx) -> Status {
    if (auto b = tx.CreateRootBucketIfMissing(name); !b) return twerrors::Fail(b.error());
    return {};
  });
}

Result<kv::Bucket> recordBucket(kv::Tx& tx, std::string_view name) {
  auto b = tx.RootBucket(name);
  if (!b) return twerrors::Fail(b.error());
  if (!*b) return twerrors::Fault("bucket " + std::string(name) + " not found");
  // One star opens the Result, the other the optional inside it; both were checked above.
  return std::move(**b);
}

}  // namespace tidewren::bolt
