#include "database/drivers/bolt/prepared.h"

#include "database/drivers/bolt/errors.h"
#include "database/drivers/bolt/records.h"
#include "twerrors/try.h"

namespace tidewren::bolt {

namespace {

// Snapshots a write is prepared on before it is prepared inside the writer.
constexpr int kSnapshotAttempts = 3;

}  // namespace

Status preparedWrite::Commit(kv::Tx& tx) const {
  for (const expect& e : expects_) {
    std::optional<std::string_view> now;
    if (e.idx) {
      TW_ASSIGN(const indexTx itx, e.idx->WithTx(tx));
      TW_ASSIGN(now, (e.reverse ? itx.revBucket : itx.mapBucket).Get(e.key));
    } else {
      TW_ASSIGN(const kv::Bucket b, recordBucket(tx, e.bucket));
      TW_ASSIGN(now, b.Get(e.key));
    }
    if (!SameBytes(now, e.seen)) return twerrors::Fail(errConflict);
  }
  // Each index checks its own reverse entry before it writes; a conflict found late still
  // writes nothing, as the whole write then rolls back.
  for (const indexChange& i : indexes_) {
    TW_ASSIGN(const indexTx itx, i.idx->WithTx(tx));
    TW_TRY(itx.Apply(i.delta));
  }
  for (const put& p : puts_) {
    TW_ASSIGN(const kv::Bucket b, recordBucket(tx, p.bucket));
    TW_TRY(p.value ? b.Put(p.key, *p.value) : b.Delete(p.key));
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
