#include "services/hash_pool.h"

#include <sys/resource.h>
#include <unistd.h>

namespace tidewren::services {

struct HashPool::Job {
  const std::function<void()>* fn;
  bool done = false;
  std::condition_variable cv;
};

HashPool::HashPool(std::size_t threads) {
  if (threads == 0) threads = std::thread::hardware_concurrency();
  if (threads == 0) threads = 1;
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

void HashPool::Run(const std::function<void()>& job) {
  Job j{&job};
  std::unique_lock lock(mu_);
  queue_.push_back(&j);
  wake_.notify_one();
  j.cv.wait(lock, [&] { return j.done; });
}

void HashPool::loop() {
  // Below the request threads in the scheduler's eyes: a storm of logins takes the cores
  // that are idle, and cheap requests still get theirs at once. (Failing to lower it is
  // harmless.)
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kNice);
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and every job has run
    Job* j = queue_.front();
    queue_.pop_front();
    lock.unlock();
    (*j->fn)();
    lock.lock();
    // Notified under the lock: the waiter cannot return and free the job before this ends.
    j->done = true;
    j->cv.notify_one();
  }
}

}  // namespace tidewren::services
