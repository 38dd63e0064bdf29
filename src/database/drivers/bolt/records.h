// Steps shared by the repositories: record buckets, whole-bucket and by-ID reads.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/drivers/bolt/kv.h"
#include "recordcodec/codec.h"
#include "twerrors/try.h"
#include "twerrors/twerrors.h"

namespace tidewren::bolt {

using twerrors::Result;
using twerrors::Status;

// Creates the root bucket `name` when missing, in one write transaction.
Status createRecordBucket(kv::Store& db, std::string_view name);

// The root bucket `name` of `tx`; its absence is a fault (it is made at start-up).
Result<kv::Bucket> recordBucket(kv::Tx& tx, std::string_view name);

// One step of a sweep: gives `look` each of up to `limit` (> 0) records of the bucket after
// the key `after` (from the first when empty), in key order; gives the key to go on after,
// or none once the step reached the last record.
Result<std::optional<std::string>> sweepStep(kv::Tx& tx, std::string_view name, std::string_view after,
                                             std::size_t limit, const std::function<void(const kv::Entry&)>& look);

// Every record of the bucket, in key order.
template <class T>
Result<std::vector<T>> listAll(kv::Tx& tx, std::string_view name) {
  TW_ASSIGN(const kv::Bucket b, recordBucket(tx, name));
  TW_ASSIGN(kv::Cursor c, b.NewCursor());
  std::vector<T> out;
  for (auto e = c.First();; e = c.Next()) {
    TW_TRY(e);
    if (!*e) break;
    T record;
    TW_TRY(recordcodec::Decode((*e)->Value, record));
    out.push_back(std::move(record));
  }
  return out;
}

// The records under `ids`, in that order. A missing record is skipped when `skipMissing`,
// else it fails as the decoding of nothing does.
template <class T>
Result<std::vector<T>> listIDs(kv::Tx& tx, std::string_view name, const std::vector<std::string>& ids,
                               bool skipMissing) {
  TW_ASSIGN(const kv::Bucket b, recordBucket(tx, name));
  std::vector<T> out;
  out.reserve(ids.size());
  for (const std::string& id : ids) {
    TW_ASSIGN(const std::optional<std::string_view> raw, b.Get(id));
    if (!raw && skipMissing) continue;
    T record;
    TW_TRY(recordcodec::Decode(raw.value_or(std::string_view()), record));
    out.push_back(std::move(record));
  }
  return out;
}

// The record under `id`, decoded over `into`; false when there is none.
template <class T>
Result<bool> findInto(kv::Tx& tx, std::string_view name, std::string_view id, T& into) {
  TW_ASSIGN(const kv::Bucket b, recordBucket(tx, name));
  TW_ASSIGN(const std::optional<std::string_view> raw, b.Get(id));
  if (!raw) return false;
  TW_TRY(recordcodec::Decode(*raw, into));
  return true;
}

}  // namespace tidewren::bolt
