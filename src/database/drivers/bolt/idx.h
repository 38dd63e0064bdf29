// Secondary indexes kept in the store: value -> IDs of the records carrying it ("map"),
// record ID -> its values ("rev"). Changed only inside the record's own write transaction.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/drivers/bolt/kv.h"
#include "twerrors/twerrors.h"

namespace tidewren::bolt {

using twerrors::Result;
using twerrors::Status;

struct indexTx;

// One record of a batch given to indexTx::PrepareAll: its ID and the values it is to carry.
struct indexRecord {
  std::string_view id;
  std::vector<std::string> values;
};

// What a batch of Set calls would change, worked out on one view of an index with each entry
// read, decoded and encoded once however many records of the batch it lists: every entry the
// batch depends on, as seen, and what it becomes. Applied in a later write as long as every
// entry is still the one seen; the write then only puts the prepared bytes.
struct indexRewrite {
  enum class Op { kKeep, kPut, kDelete };
  struct entry {
    bool reverse;                          // an entry of "rev", else of "map"
    std::string key;
    std::optional<std::string_view> seen;  // as read; valid only while that read lasts
    Op op = Op::kKeep;
    std::string value;  // the new entry, for kPut
  };
  std::vector<entry> entries;  // the forward entries in key order, then the reverse ones
};

// What Set(id, values) would change, worked out on one view of an index: the reverse entry it
// saw, what that entry becomes, and the forward entries that lose or gain the ID. Applied in
// a later write as long as the reverse entry is still the one seen.
struct indexDelta {
  enum class RevOp { kKeep, kPut, kDelete };

  std::string id;
  std::optional<std::string_view> seenRev;  // as read; valid only while that read lasts
  RevOp revOp = RevOp::kKeep;
  std::string rev;                        // the new reverse entry, for kPut
  std::vector<std::string> remove, add;   // forward entries losing and gaining `id`, sorted

  bool ChangesNothing() const { return revOp == RevOp::kKeep && remove.empty() && add.empty(); }
};

// One indexed field, described by the bucket path below which its "map" and "rev" live.
// Read-only after start-up; shared by all requests.
struct index {
  std::vector<std::string> bucketNames;

  // The "map" and "rev" sub-buckets of the last bucket of the path.
  Result<std::pair<kv::Bucket, kv::Bucket>> buckets(kv::Tx& tx) const;
  // The index bound to `tx`.
  Result<indexTx> WithTx(kv::Tx& tx) const;
  // Empties the index: drops "rev" and "map" and makes them anew. Needs a write transaction.
  Status Reset(kv::Tx& tx) const;

 private:
  // The last bucket of the path.
  Result<kv::Bucket> last(kv::Tx& tx) const;
};

// An index bound to one transaction; dies with it.
struct indexTx {
  kv::Tx* tx;
  kv::Bucket mapBucket;
  kv::Bucket revBucket;

  // The IDs listed under `value`, in the order they were added; empty when none.
  Result<std::vector<std::string>> Get(std::string_view value) const;
  // The values last given to Set for `id`, in the order given; empty when none.
  Result<std::vector<std::string>> Reverse(std::string_view id) const;
  // The IDs under the greatest value sorting strictly below `bound`; empty when none.
  Result<std::vector<std::string>> Before(std::string_view bound) const;
  // The IDs under every value v with from <= v <= to, value after value.
  Result<std::vector<std::string>> Between(std::string_view from, std::string_view to) const;
  // Makes `values` the values of record `id`; no values takes the record out of the index.
  // Fails on a repeated value before touching anything. Needs a write transaction.
  Status Set(std::string_view id, const std::vector<std::string>& values) const;
  // What Set(id, values) would change, read from this view alone; fails as Set would on a
  // repeated value. Time linear in the values old and new.
  Result<indexDelta> Prepare(std::string_view id, const std::vector<std::string>& values) const;
  // What Set(r.id, r.values) for each record r in turn would change, read from this view
  // alone; fails as Set would on a repeated value, and on a record given twice. Time linear
  // in the records' values and in the entries they touch: each forward entry is rewritten
  // once (a batch of 100,000 records of one user rewrites that user's list once).
  Result<indexRewrite> PrepareAll(const std::vector<indexRecord>& records) const;
  // Carries out a delta prepared on this or an earlier view of the index: errConflict when the
  // reverse entry is no longer the one it saw. Needs a write transaction.
  Status Apply(const indexDelta& delta) const;
  // Takes the records `ids` out of the index, rewriting each value's entry once however many
  // of its records go (a user with thousands of dead sessions costs one rewrite, not
  // thousands). Needs a write transaction.
  Status RemoveAll(const std::vector<std::string>& ids) const;
};

// Makes the index at the path `names` (at least one name), creating the path with its
// "map" and "rev" in one write transaction where missing.
Result<index> newIndex(kv::Store& db, std::vector<std::string> names);
// newIndex at "_idx" / model / field.
Result<index> newModelIndex(kv::Store& db, std::string_view model, std::string_view field);

}  // namespace tidewren::bolt
