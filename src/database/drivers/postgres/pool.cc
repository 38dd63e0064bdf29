#include "database/drivers/postgres/pool.h"

#include <algorithm>
#include <thread>

#include "twerrors/try.h"

namespace tidewren::postgres {

std::size_t DefaultPoolSize() {
  // The HTTP layer's default worker count: 4 per core, at least 8.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::size_t>(8, 4 * static_cast<std::size_t>(cores));
}

Pool::~Pool() = default;

void Pool::Adopt(std::unique_ptr<Conn> conn) {
  std::lock_guard lock(mu_);
  ++open_;
  idle_.push_back(std::move(conn));
}

Result<std::unique_ptr<Conn>> Pool::acquire(bool fresh, bool& connectFailed) {
  connectFailed = false;
  {
    std::unique_lock lock(mu_);
    const auto deadline = std::chrono::steady_clock::now() + kAcquireTimeout;
    for (;;) {
      if (!fresh && !idle_.empty()) {
        std::unique_ptr<Conn> c = std::move(idle_.back());
        idle_.pop_back();
        return c;
      }
      if (open_ < size_) break;
      if (fresh && !idle_.empty()) {
        // Make room for the fresh connection by closing an idle one.
        idle_.pop_back();
        --open_;
        break;
      }
      if (freed_.wait_until(lock, deadline) == std::cv_status::timeout && open_ >= size_ && idle_.empty()) {
        return twerrors::Fail(Fault("no free connection within 30 s"));
      }
    }
    ++open_;  // reserved while connecting, outside the lock
  }
  auto c = Conn::Open(conninfo_);
  if (!c) {
    connectFailed = true;
    std::lock_guard lock(mu_);
    --open_;
    freed_.notify_one();
  }
  return c;
}

void Pool::release(std::unique_ptr<Conn> conn, FailKind failure) {
  std::vector<std::unique_ptr<Conn>> dropped;
  {
    std::lock_guard lock(mu_);
    const bool elsewhere = failure == FailKind::kLost || failure == FailKind::kReadOnly;
    if (!elsewhere && conn->Reusable()) {
      idle_.push_back(std::move(conn));
    } else {
      if (elsewhere) {
        open_ -= idle_.size();
        dropped = std::move(idle_);
        idle_.clear();
      }
      --open_;
      dropped.push_back(std::move(conn));
    }
  }
  freed_.notify_all();
  // `dropped` closes its connections here, outside the lock.
}

Status Pool::attempt(Mode mode, Conn& conn, const Work& work, bool& commitSent, FailKind& failure) {
  failure = FailKind::kNone;
  Status done = attemptOn(mode, conn, work, commitSent);
  // Taken before a ROLLBACK, whose success would clear it.
  if (!done) failure = conn.LastFailure() == FailKind::kNone ? FailKind::kOther : conn.LastFailure();
  if (!done && failure != FailKind::kLost && mode != Mode::kStatement && conn.InTransaction()) {
    (void)conn.Command("ROLLBACK");
  }
  return done;
}

Status Pool::attemptOn(Mode mode, Conn& conn, const Work& work, bool& commitSent) {
  if (mode == Mode::kStatement) return work(conn);
  TW_TRY(conn.Command("BEGIN"));
  TW_TRY(work(conn));
  if (!conn.InTransaction()) return {};  // the work ended its transaction itself (nothing to store)
  commitSent = true;
  TW_ASSIGN(const Rows committed, conn.Command("COMMIT"));
  // COMMIT of a transaction that failed earlier answers ROLLBACK without an error.
  if (committed.Tag() != "COMMIT") return twerrors::Fail(Fault("transaction was rolled back"));
  return {};
}

Status Pool::Run(Mode mode, const Work& work) {
  const auto deadline = std::chrono::steady_clock::now() + reconnectTimeout_;
  auto backoff = kFirstBackoff;
  bool fresh = false;      // the next try opens a new connection
  bool waitFirst = false;  // the next try waits its backoff first
  bool conflictRetried = false;
  for (bool first = true;; first = false) {
    if (!first) retries_.fetch_add(1, std::memory_order_relaxed);
    bool connectFailed = false;
    auto conn = acquire(fresh, connectFailed);
    Status last;
    if (!conn) {
      last = twerrors::Fail(conn.error());
      if (!connectFailed) return last;  // every connection busy for kAcquireTimeout
    } else {
      bool commitSent = false;
      FailKind failure = FailKind::kNone;
      last = attempt(mode, **conn, work, commitSent, failure);
      release(std::move(*conn), failure);
      if (last) return last;
      if (failure == FailKind::kConflict && !conflictRetried) {
        conflictRetried = true;
        continue;
      }
      const bool repeatable = !commitSent || mode == Mode::kIdempotentTransaction;
      const bool elsewhere = failure == FailKind::kLost || failure == FailKind::kReadOnly;
      if (elsewhere && !repeatable) {
        std::string text = last.error().Text();
        if (text.starts_with("postgres: ")) text.erase(0, 10);
        return twerrors::Fail(Fault("the connection was lost after COMMIT was sent, so whether the transaction "
                                    "was stored is unknown: " + text));
      }
      if (!elsewhere) return last;
    }
    // Lost, read-only, or no connection to be had: again on a fresh connection. Right away
    // the first time (a restarted server or a cut link usually takes a new connection at
    // once), then with a growing wait, until the deadline.
    fresh = true;
    if (waitFirst) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return last;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(backoff, deadline - now));
      backoff = std::min(backoff * 2, kMaxBackoff);
    } else if (std::chrono::steady_clock::now() >= deadline) {
      return last;
    }
    waitFirst = true;
  }
}

Pool::Stats Pool::Statistics() {
  std::lock_guard lock(mu_);
  return Stats{size_, open_, idle_.size(), retries_.load(std::memory_order_relaxed)};
}

}  // namespace tidewren::postgres
