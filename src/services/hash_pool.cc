#include "services/hash_pool.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace tidewren::services {

namespace {

std::size_t cores() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

}  // namespace

std::size_t HashPool::DefaultQueueLimit() { return std::max<std::size_t>(256, 32 * cores()); }

HashPool::HashPool(std::size_t threads, std::size_t queue_limit)
    : limit_(queue_limit ? queue_limit : DefaultQueueLimit()) {
  if (threads == 0) threads = cores();
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

HashPool::~HashPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool HashPool::TrySubmit(Job job) {
  {
    std::lock_guard lock(mu_);
    if (queue_.size() >= limit_) return false;
    queue_.push_back({std::move(job), std::chrono::steady_clock::now()});
    queued_.store(queue_.size(), std::memory_order_relaxed);
  }
  wake_.notify_one();
  return true;
}

void HashPool::Run(const std::function<void()>& job) {
  std::mutex m;
  std::condition_variable finished;
  bool done = false;
  {
    std::lock_guard lock(mu_);
    queue_.push_back({[&] {
                        job();
                        // Notified under the lock: the waiter cannot return and free these before this ends.
                        std::lock_guard done_lock(m);
                        done = true;
                        finished.notify_one();
                      },
                      std::chrono::steady_clock::now()});
    queued_.store(queue_.size(), std::memory_order_relaxed);
  }
  wake_.notify_one();
  std::unique_lock lock(m);
  finished.wait(lock, [&] { return done; });
}

void HashPool::loop() {
  // Below the request threads in the scheduler's eyes: a storm of logins takes the cores
  // that are idle, and a request thread that wakes on a core running a hash takes it at
  // once (SCHED_IDLE), never waiting for the hash's time slice to end. Where that policy is
  // refused, a high nice value instead. (Failing to lower it is harmless.)
  sched_param idle{};
  if (::sched_setscheduler(0, SCHED_IDLE, &idle) != 0) {
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kNice);
  }
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and every job has run
    Job job = std::move(queue_.front().job);
    const auto since = queue_.front().since;
    queue_.pop_front();
    queued_.store(queue_.size(), std::memory_order_relaxed);
    lock.unlock();
    waits_.Observe(std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count());
    job();
    job = nullptr;  // what the job holds goes before the lock is taken again
    lock.lock();
  }
}

}  // namespace tidewren::services
