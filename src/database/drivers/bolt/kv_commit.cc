// Group commit: the oldest waiting writer leads, running the writes queued behind it in
// one LMDB write transaction, each in a nested transaction of its own, committed once.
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

// One write, owned by the caller blocked in Update until it is answered or leads. Each
// has a lock of its own, so that waking the writes of a batch and the next leader goes
// through no shared lock.
struct Store::Request {
  const std::function<Status(Tx&)>* fn;
  Status result;
  std::exception_ptr thrown;  // what `fn` threw, thrown again to the caller
  bool kept = false;          // its nested transaction was merged into the batch
  std::mutex mu;              // guards answered and lead
  bool answered = false;
  bool lead = false;
  std::condition_variable cv;

  // Wakes the caller as answered or as the next leader. Notified under the lock, so that the
  // caller cannot return (and free this) before the waker is done with it.
  void wake(bool asLeader) {
    std::lock_guard lock(mu);
    (asLeader ? lead : answered) = true;
    cv.notify_one();
  }
};

Store::CommitStats Store::Commits() const {
  return CommitStats{batches_.load(std::memory_order_relaxed), batchedWrites_.load(std::memory_order_relaxed)};
}

std::size_t Store::QueuedWrites() const {
  std::lock_guard lock(queueMu_);
  return queue_.size() - taken_;
}

Status Store::Update(const std::function<Status(Tx&)>& fn) {
  // Writes run one at a time: a write inside a write would wait for itself.
  if (currentWrite()) return twerrors::Fault("kv: write transaction inside a write transaction");
  Request r{&fn};
  bool leads;  // read and written only here: a leader may set r.lead (under r.mu) at any time
  {
    std::lock_guard lock(queueMu_);
    queue_.push_back(&r);
    leads = queue_.size() == 1;  // nobody ahead: this write leads at once
  }
  if (!leads) {
    // Either a leader answers this write, or the last leader hands the lead on to it.
    std::unique_lock lock(r.mu);
    r.cv.wait(lock, [&] { return r.answered || r.lead; });
    leads = !r.answered;
  }
  if (leads) runBatch(r);
  if (r.thrown) std::rethrow_exception(r.thrown);
  return std::move(r.result);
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
      r.result = writeFault("commit", rc);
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

void Store::runBatch(Request& lead) {
  std::vector<Request*> members;
  // Takes the oldest write not yet taken, while the batch has room and time; `lead` is
  // always the first.
  const auto deadline = std::chrono::steady_clock::now() + kBatchTime;
  auto next = [&]() -> Request* {
    if (members.size() >= kBatchOps) return nullptr;
    if (!members.empty() && std::chrono::steady_clock::now() >= deadline) return nullptr;
    std::lock_guard lock(queueMu_);
    if (taken_ == queue_.size()) return nullptr;
    Request* r = queue_[taken_++];
    members.push_back(r);
    return r;
  };

  Status outcome;  // the batch's own fault
  const auto began = std::chrono::steady_clock::now();
  MDB_txn* parent = nullptr;
  if (int rc = mdb_txn_begin(env_, nullptr, 0, &parent)) {
    // Nothing can run: the leader gets the fault, the others wait for the next leader.
    next();
    lead.result = lmdbFault("begin write", rc);
  } else {
    // Only the leader publishes handles, so the committed ones stay the same all batch long.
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
    if (broken || !anyKept) {
      mdb_txn_abort(parent);
      publish(batch, false);
      if (broken) outcome = twerrors::Fault("kv: a write of the same batch failed to commit; nothing was stored");
    } else if (int rc = mdb_txn_commit(parent)) {
      publish(batch, false);
      outcome = writeFault("commit", rc);
    } else {
      publish(batch, true);  // durable now: the answers may go out
    }
    // What the batch read was never stored: every write in it gets the batch's fault.
    if (!outcome) {
      for (Request* r : members) r->result = outcome;
    }
  }
  batches_.fetch_add(1, std::memory_order_relaxed);
  batchedWrites_.fetch_add(members.size(), std::memory_order_relaxed);
  batchSizes_.Observe(static_cast<double>(members.size()));
  commitSeconds_.Observe(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());

  // The oldest write still waiting leads the next batch, woken first; then the answers.
  Request* next_leader = nullptr;
  {
    std::lock_guard lock(queueMu_);
    for (std::size_t i = 0; i < members.size(); ++i) queue_.pop_front();
    taken_ = 0;
    if (!queue_.empty()) next_leader = queue_.front();
  }
  if (next_leader) next_leader->wake(true);
  lead.answered = true;
  for (Request* r : members) {
    if (r != &lead) r->wake(false);
  }
}

}  // namespace tidewren::bolt::kv
