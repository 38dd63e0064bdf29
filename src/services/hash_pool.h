// The threads that run bcrypt for logins and registrations, apart from the request workers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "metrics/instruments.h"

namespace tidewren::services {

// A fixed number of threads (one per core by default) that run hashing jobs in arrival
// order, at a lower scheduling priority than the rest of the process, so that no more bcrypt
// runs at once than there are cores and a login storm leaves CPU for cheap requests. Jobs
// wait in a queue of bounded length: a request hands its job over and returns, and one that
// finds the queue full is refused at once rather than waiting.
// Thread contract: every member is safe from any thread.
class HashPool {
 public:
  using Job = std::move_only_function<void()>;

  // `threads` 0 means one per core; `queue_limit` 0 means DefaultQueueLimit().
  explicit HashPool(std::size_t threads = 0, std::size_t queue_limit = 0);
  // Runs the jobs still queued, then ends the threads.
  ~HashPool();
  HashPool(const HashPool&) = delete;
  HashPool& operator=(const HashPool&) = delete;

  // 256 waiting jobs, or 32 per core on machines of more than 8 cores.
  static std::size_t DefaultQueueLimit();

  std::size_t Size() const { return threads_.size(); }
  std::size_t QueueLimit() const { return limit_; }
  // Jobs waiting for a thread now.
  std::size_t Queued() const { return queued_.load(std::memory_order_relaxed); }
  // How long each job waited in the queue before it started, in seconds.
  const metrics::Histogram& Waits() const { return waits_; }

  // Queues `job` to run on a pool thread, unless QueueLimit() jobs are waiting already: then
  // gives false and drops `job` unrun. `job` must not throw.
  [[nodiscard]] bool TrySubmit(Job job);

  // Runs `job` on a pool thread and returns when it is done, however long the queue (for
  // callers that may block). `job` must not throw.
  void Run(const std::function<void()>& job);

  // Runs `fn` on a pool thread and gives its result.
  template <class Fn>
  auto Call(Fn&& fn) -> decltype(fn()) {
    std::optional<decltype(fn())> out;
    Run([&] { out.emplace(fn()); });
    return std::move(*out);
  }

 private:
  static constexpr int kNice = 10;  // the pool threads' nice value where SCHED_IDLE is refused
  void loop();

  const std::size_t limit_;
  std::mutex mu_;  // guards queue_ and stopping_
  std::condition_variable wake_;
  struct Waiting {
    Job job;
    std::chrono::steady_clock::time_point since;
  };
  std::deque<Waiting> queue_;
  std::atomic<std::size_t> queued_{0};  // queue_.size(), readable without the lock
  metrics::Histogram waits_{metrics::LatencyBuckets()};
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // fixed after construction
};

}  // namespace tidewren::services
