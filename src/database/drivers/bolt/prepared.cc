#include "database/drivers/bolt/prepared.h"

#include <deque>

#include "database/drivers/bolt/errors.h"
#include "database/drivers/bolt/records.h"
#include "twerrors/try.h"

namespace tidewren::bolt {

namespace {

// Snapshots a write is prepared on before it is prepared inside the writer.
constexpr int kSnapshotAttempts = 3;

}  // namespace

namespace {

// The buckets one commit works in, each looked up once however many keys it touches.
class bucketsOf {
 public:
  explicit bucketsOf(kv::Tx& tx) : tx_(tx) {}

  Result<const kv::Bucket*> Record(std::string_view name) {
    for (auto& [n, b] : records_) {
      if (n == name) return &b;
    }
    TW_ASSIGN(kv::Bucket b, recordBucket(tx_, name));
    records_.emplace_back(name, std::move(b));
    return &records_.back().second;
  }
  Result<const indexTx*> Index(const bolt::index& idx) {
    for (auto& [i, itx] : indexes_) {
      if (i == &idx) return &itx;
    }
    TW_ASSIGN(indexTx itx, idx.WithTx(tx_));
    indexes_.emplace_back(&idx, std::move(itx));
    return &indexes_.back().second;
  }

 private:
  kv::Tx& tx_;
  // Few of each: a list searched in order; a deque, so that given pointers stay valid.
  std::deque<std::pair<std::string_view, kv::Bucket>> records_;
  std::deque<std::pair<const bolt::index*, indexTx>> indexes_;
};

}  // namespace

Status preparedWrite::Commit(kv::Tx& tx) const {
  bucketsOf buckets(tx);
  for (const expect& e : expects_) {
    std::optional<std::string_view> now;
    if (e.idx) {
      TW_ASSIGN(const indexTx* itx, buckets.Index(*e.idx));
      TW_ASSIGN(now, (e.reverse ? itx->revBucket : itx->mapBucket).Get(e.key));
    } else {
      TW_ASSIGN(const kv::Bucket* b, buckets.Record(e.bucket));
      TW_ASSIGN(now, b->Get(e.key));
    }
    if (!SameBytes(now, e.seen)) return twerrors::Fail(errConflict);
  }
  for (const indexRewriteOf& r : rewrites_) {
    TW_ASSIGN(const indexTx* itx, buckets.Index(*r.idx));
    for (const indexRewrite::entry& e : r.rewrite.entries) {
      TW_ASSIGN(const std::optional<std::string_view> now, (e.reverse ? itx->revBucket : itx->mapBucket).Get(e.key));
      if (!SameBytes(now, e.seen)) return twerrors::Fail(errConflict);
    }
  }
  // Each index checks its own reverse entry before it writes; a conflict found late still
  // writes nothing, as the whole write then rolls back.
  for (const indexChange& i : indexes_) {
    TW_ASSIGN(const indexTx* itx, buckets.Index(*i.idx));
    TW_TRY(itx->Apply(i.delta));
  }
  for (const indexRewriteOf& r : rewrites_) {
    TW_ASSIGN(const indexTx* itx, buckets.Index(*r.idx));
    for (const indexRewrite::entry& e : r.rewrite.entries) {
      const kv::Bucket& b = e.reverse ? itx->revBucket : itx->mapBucket;
      if (e.op == indexRewrite::Op::kPut) TW_TRY(b.Put(e.key, e.value));
      if (e.op == indexRewrite::Op::kDelete) TW_TRY(b.Delete(e.key));
    }
  }
  for (const put& p : puts_) {
    TW_ASSIGN(const kv::Bucket* b, buckets.Record(p.bucket));
    const std::string* value = p.shared ? p.shared.get() : p.value ? &*p.value : nullptr;
    TW_TRY(value ? b->Put(p.key, *value) : b->Delete(p.key));
  }
  return {};
}

Status RunPrepared(kv::Store& db, const Preparation& prepare) {
  for (int attempt = 0; attempt < kSnapshotAttempts; ++attempt) {
    // The snapshot stays open until the commit is done: the prepared views point into it.
    Status st = db.View([&](kv::Tx& snapshot) -> Status {
      TW_ASSIGN(const std::optional<preparedWrite> write, prepare(snapshot));
      if (!write) return {};
      return db.Update([&write](kv::Tx& tx) { return write->Commit(tx); });
    });
    if (st || !st.error().SameAs(errConflict)) return st;
  }
  // Changed under every snapshot: prepared where nothing can change it first.
  return db.Update([&prepare](kv::Tx& tx) -> Status {
    TW_ASSIGN(const std::optional<preparedWrite> write, prepare(tx));
    if (!write) return {};
    return write->Commit(tx);
  });
}

}  // namespace tidewren::bolt
