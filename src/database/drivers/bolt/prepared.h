// Writes prepared outside the store's single writer. A write reads its records from a read
// snapshot and does all its work there, on the caller's thread: decoding, checks, the change
// itself, encoding, index deltas. The writer then only checks that what the preparation read
// is still what is stored, and puts the prepared bytes. A write whose reads changed in the
// meantime is prepared again on the newer state; after a few tries it is prepared inside the
// writer itself, so that none starves.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/drivers/bolt/idx.h"
#include "database/drivers/bolt/kv.h"
#include "twerrors/twerrors.h"

namespace tidewren::bolt {

// What one prepared write read and must find unchanged, and what it writes. Its views point
// into the transaction it was prepared on and live as long as that transaction.
class preparedWrite {
 public:
  // The preparation read `seen` (none: no record) under `key` of the record bucket `bucket`.
  void Expect(std::string_view bucket, std::string_view key, std::optional<std::string_view> seen) {
    expects_.push_back({bucket, nullptr, false, std::string(key), seen});
  }
  // The same for an entry of an index: of its reverse side when `reverse`, else of its forward side.
  void ExpectIndex(const bolt::index& idx, bool reverse, std::string_view key, std::optional<std::string_view> seen) {
    expects_.push_back({{}, &idx, reverse, std::string(key), seen});
  }
  // Stores `value` under `key` of the record bucket `bucket`; none deletes the key.
  void Put(std::string_view bucket, std::string_view key, std::optional<std::string> value) {
    puts_.push_back({bucket, std::string(key), std::move(value), nullptr});
  }
  // The same for a value that the caller keeps reading too.
  void Put(std::string_view bucket, std::string_view key, std::shared_ptr<const std::string> value) {
    puts_.push_back({bucket, std::string(key), std::nullopt, std::move(value)});
  }
  // Applies a delta of `idx` prepared on the same transaction. A delta that changes nothing
  // needs no check of its own once its record is expected: index entries follow the record.
  void Index(const bolt::index& idx, indexDelta delta) {
    if (delta.ChangesNothing() && expectsKey(delta.id)) return;
    indexes_.push_back({&idx, std::move(delta)});
  }

  // Puts the entries of a rewrite of `idx` prepared on the same transaction, each only while
  // it is as seen. Not for an index that this write also gives deltas of.
  void Rewrite(const bolt::index& idx, indexRewrite rewrite) { rewrites_.push_back({&idx, std::move(rewrite)}); }

  // In a write: checks every read, then writes; errConflict (and nothing written) when a read
  // no longer holds.
  [[nodiscard]] Status Commit(kv::Tx& tx) const;

 private:
  struct expect {
    std::string_view bucket;   // a record bucket, or
    const bolt::index* idx;    // one side of an index
    bool reverse;
    std::string key;
    std::optional<std::string_view> seen;
  };
  struct put {
    std::string_view bucket;
    std::string key;
    std::optional<std::string> value;
    std::shared_ptr<const std::string> shared;  // the value, when shared
  };
  struct indexChange {
    const bolt::index* idx;
    indexDelta delta;
  };
  struct indexRewriteOf {
    const bolt::index* idx;
    indexRewrite rewrite;
  };
  bool expectsKey(std::string_view key) const {
    for (const expect& e : expects_) {
      if (!e.idx && e.key == key) return true;
    }
    return false;
  }

  std::vector<expect> expects_;
  std::vector<put> puts_;
  std::vector<indexChange> indexes_;
  std::vector<indexRewriteOf> rewrites_;
};

// Prepares a write on the transaction it is given (read-only, or the write itself): gives
// what to commit, none when there is nothing to write, or the write's error. It may run more
// than once, each time on a newer state, and must depend on nothing else.
using Preparation = std::function<Result<std::optional<preparedWrite>>(kv::Tx& tx)>;

// Runs `prepare` on a read snapshot and commits what it gives, again on a newer snapshot when
// its reads changed first, and as a last resort inside the writer. Returns once the write is
// durable (or known to write nothing), with the error of the last preparation or commit.
[[nodiscard]] Status RunPrepared(kv::Store& db, const Preparation& prepare);

}  // namespace tidewren::bolt
