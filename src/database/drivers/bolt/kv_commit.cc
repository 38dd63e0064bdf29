// Group commit: the committer thread runs queued writes in batches, each write in a nested
// transaction of its own, and commits each batch once.
#include <lmdb.h>

#include <exception>

#include "database/drivers/bolt/kv.h"
#include "database/drivers/bolt/kv_internal.h"

namespace tidewren::bolt::kv {

namespace {

// A batch takes at most this many writes, and no more once it has run this long: a write
// queued behind a long batch waits for at most about one batch.
constexpr std::size_t kBatchOps = 64;
constexpr auto kBatchTime = std::chrono::milliseconds(5);

}  // namespace

Tx*& currentWrite() {
  thread_local Tx* write = nullptr;
  return write;
}

// One write, owned by the caller blocked in Update until `answered` (under queueMu_).
struct Store::Request {
  const std::function<Status(Tx&)>* fn;
  Status result;
  std::exception_ptr thrown;  // what `fn` threw, thrown again to the caller
  bool kept = false;          // its nested transaction was merged into the batch
  bool answered = false;
  std::condition_variable cv;
};

Status Store::Update(const std::function<Status(Tx&)>& fn) {
  // The committer runs one write at a time: a write inside a write would wait for itself.
  if (currentWrite()) return twerrors::Fault("kv: write transaction inside a write transaction");
  Request r{&fn};
  {
    std::lock_guard lock(queueMu_);
    queue_.push_back(&r);
  }
  queueCv_.notify_one();
  {
    std::unique_lock lock(queueMu_);
    r.cv.wait(lock, [&] { return r.answered; });
  }
  if (r.thrown) std::rethrow_exception(r.thrown);
  return std::move(r.result);
}

Store::CommitStats Store::Commits() const {
  return CommitStats{batches_.load(std::memory_order_relaxed), batchedWrites_.load(std::memory_order_relaxed)};
}

std::size_t Store::QueuedWrites() const {
  std::lock_guard lock(queueMu_);
  return queue_.size();
}

void Store::commitLoop() {
  for (;;) {
    {
      std::unique_lock lock(queueMu_);
      queueCv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // closing, and every write has been answered
    }
    runBatch();
  }
}

bool Store::runOne(MDB_txn* parent, const Tx::DbiMap* known, Tx::ChangeMap& batch, Request& r) {
  MDB_txn* child = nullptr;
  if (int rc = mdb_txn_begin(env_, parent, 0, &child)) {
    r.result = lmdbFault("begin write", rc);
    return false;
  }
  Tx tx(this, child, true, known, &batch);
  currentWrite() = &tx;
  try {
    r.result = (*r.fn)(tx);
  } catch (...) {
    r.thrown = std::current_exception();
  }
  currentWrite() = nullptr;

  if (r.result && !r.thrown) {
    if (int rc = mdb_txn_commit(child)) {  // a failed commit also frees the transaction
      r.result = lmdbFault("commit", rc);
      for (const auto& [path, change] : tx.changed_) batch[path] = Tx::Change{Tx::Change::kForgotten};
      return false;
    }
    for (auto& [path, change] : tx.changed_) batch[path] = change;
    r.kept = true;
    return true;
  }
  // Only this write rolls back. LMDB closes the handles it opened, and a bucket it dropped
  // is back, its handle closed: later writes open them again.
  mdb_txn_abort(child);
  for (const auto& [path, change] : tx.changed_) batch[path] = Tx::Change{Tx::Change::kForgotten};
  return true;
}

void Store::runBatch() {
  std::vector<Request*> members;
  // Takes the oldest queued write, while the batch has room and time.
  const auto deadline = std::chrono::steady_clock::now() + kBatchTime;
  auto next = [&]() -> Request* {
    if (members.size() >= kBatchOps) return nullptr;
    if (!members.empty() && std::chrono::steady_clock::now() >= deadline) return nullptr;
    std::lock_guard lock(queueMu_);
    if (queue_.empty()) return nullptr;
    Request* r = queue_.front();
    queue_.pop_front();
    members.push_back(r);
    return r;
  };

  MDB_txn* parent = nullptr;
  if (int rc = mdb_txn_begin(env_, nullptr, 0, &parent)) {
    // Nothing can run: the oldest write gets the fault, the others try again.
    if (Request* r = next()) {
      r->result = lmdbFault("begin write", rc);
      answer(members);
    }
    return;
  }
  // Only this thread publishes handles, so the committed ones stay the same all batch long.
  const Tx::DbiMap* known = known_.load(std::memory_order_acquire);
  Tx::ChangeMap batch;
  bool broken = false;
  bool anyKept = false;
  while (Request* r = next()) {
    if (!runOne(parent, known, batch, *r)) {
      broken = true;
      break;
    }
    anyKept = anyKept || r->kept;
  }

  Status outcome;  // the batch's own fault
  if (broken || !anyKept) {
    mdb_txn_abort(parent);
    publish(batch, false);
    if (broken) outcome = twerrors::Fault("kv: a write of the same batch failed to commit; nothing was stored");
  } else if (int rc = mdb_txn_commit(parent)) {
    publish(batch, false);
    outcome = lmdbFault("commit", rc);
  } else {
    publish(batch, true);  // durable now: the answers may go out
  }
  batches_.fetch_add(1, std::memory_order_relaxed);
  batchedWrites_.fetch_add(members.size(), std::memory_order_relaxed);
  // What the batch read was never stored: every write in it gets the batch's fault.
  if (!outcome) {
    for (Request* r : members) r->result = outcome;
  }
  answer(members);
}

void Store::answer(const std::vector<Request*>& members) {
  // Notified under the lock, so that no caller can return (and free its request) before
  // this is done with it.
  std::lock_guard lock(queueMu_);
  for (Request* r : members) {
    r->answered = true;
    r->cv.notify_one();
  }
}

}  // namespace tidewren::bolt::kv
