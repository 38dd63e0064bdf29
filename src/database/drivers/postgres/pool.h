// A small pool of connections to one database, and the transaction discipline of the driver.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "database/drivers/postgres/conn.h"

namespace tidewren::postgres {

// What a unit of work needs from the pool.
enum class Mode {
  // Statements in autocommit: one statement is its own transaction. For reads and for single
  // writes whose repetition changes nothing (upserts, deletes).
  kStatement,
  // BEGIN ... COMMIT around the work; rolled back when it fails.
  kTransaction,
  // kTransaction for work that may be repeated even after its COMMIT was sent.
  kIdempotentTransaction,
};

// At most `size` connections, opened when first needed and kept open. Shared by all requests.
//
// A unit of work whose connection turns out lost (the server restarted, a proxy cut it, the
// primary failed over) or on a read-only server (a standby) is run again on a freshly opened
// connection, unless its COMMIT had already been sent (then its outcome is unknown and it
// fails; kIdempotentTransaction work is repeated all the same). The first repeat goes at
// once; while connecting keeps failing (the database unreachable, or only a standby up) the
// work is tried again after 50 ms, 100 ms, ... up to 1 s between tries, until the reconnect
// timeout has passed since the work began; then the last error stands. A deadlock or
// serialization failure is retried once. Work that must read inside a transaction reads
// through the connection it is given.
//
// Thread contract: Run, Adopt and Retries may be called from any thread at once.
class Pool {
 public:
  using Work = std::function<Status(Conn&)>;

  // How long a unit of work keeps trying while the database cannot be reached.
  static constexpr std::chrono::milliseconds kReconnectTimeout{30000};
  // The waits between tries: the first, doubled after each failed try up to the last.
  static constexpr std::chrono::milliseconds kFirstBackoff{50};
  static constexpr std::chrono::milliseconds kMaxBackoff{1000};

  Pool(std::string conninfo, std::size_t size, std::chrono::milliseconds reconnectTimeout = kReconnectTimeout)
      : conninfo_(std::move(conninfo)), size_(size), reconnectTimeout_(reconnectTimeout) {}
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  [[nodiscard]] Status Run(Mode mode, const Work& work);

  // How many times a unit of work was tried again (after a lost connection, a failed
  // connect, a read-only server or a conflict), since the pool was made.
  [[nodiscard]] std::uint64_t Retries() const { return retries_.load(std::memory_order_relaxed); }

  // Hands an already open connection to the pool (the one start-up used).
  void Adopt(std::unique_ptr<Conn> conn);

  // The connections now and how often a unit of work was run again.
  struct Stats {
    std::size_t size = 0;    // the most connections it opens
    std::size_t open = 0;    // out or idle
    std::size_t idle = 0;
    std::uint64_t retried = 0;
  };
  Stats Statistics();

  // How long a unit of work waits for a free connection before it fails.
  static constexpr std::chrono::seconds kAcquireTimeout{30};

 private:
  // One attempt of the work on one connection, rolled back when it fails. Sets `commitSent`
  // once COMMIT went out, and `failure` to how the attempt failed.
  Status attempt(Mode mode, Conn& conn, const Work& work, bool& commitSent, FailKind& failure);
  // The attempt without the rollback.
  Status attemptOn(Mode mode, Conn& conn, const Work& work, bool& commitSent);
  // A connection: an idle one, or (when `fresh`, or none is idle) a newly opened one.
  // `connectFailed` tells a failed connect from waiting in vain for a free connection.
  Result<std::unique_ptr<Conn>> acquire(bool fresh, bool& connectFailed);
  // Gives a connection back; a connection that cannot be reused is closed, and with a lost
  // one, or one on a read-only server, every idle connection goes too (they most likely
  // died with it, or reach the same server).
  void release(std::unique_ptr<Conn> conn, FailKind failure);

  const std::string conninfo_;
  const std::size_t size_;
  const std::chrono::milliseconds reconnectTimeout_;
  std::atomic<std::uint64_t> retries_{0};

  std::mutex mu_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Conn>> idle_;  // guarded by mu_
  std::size_t open_ = 0;                     // connections out or idle; guarded by mu_
};

// The number of connections of a pool that serves the HTTP worker pool: one per worker.
std::size_t DefaultPoolSize();

}  // namespace tidewren::postgres
