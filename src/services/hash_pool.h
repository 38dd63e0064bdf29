// The threads that run bcrypt for logins and registrations, apart from the request workers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tidewren::services {

// A fixed number of threads (one per core by default) that run hashing jobs in arrival
// order, at a lower scheduling priority than the rest of the process. A request worker
// hands its bcrypt work here and waits, so that no more bcrypt runs at once than there are
// cores and a login storm leaves CPU for cheap requests.
class HashPool {
 public:
  // `threads` 0 means one per core.
  explicit HashPool(std::size_t threads = 0);
  ~HashPool();
  HashPool(const HashPool&) = delete;
  HashPool& operator=(const HashPool&) = delete;

  std::size_t Size() const { return threads_.size(); }

  // Runs `job` on a pool thread and returns when it is done. `job` must not throw.
  void Run(const std::function<void()>& job);

  // Runs `fn` on a pool thread and gives its result.
  template <class Fn>
  auto Call(Fn&& fn) -> decltype(fn()) {
    std::optional<decltype(fn())> out;
    Run([&] { out.emplace(fn()); });
    return std::move(*out);
  }

 private:
  struct Job;
  static constexpr int kNice = 10;  // the pool threads' nice value
  void loop();

  std::mutex mu_;  // guards queue_, stopping_ and the jobs' done flags
  std::condition_variable wake_;
  std::deque<Job*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // fixed after construction
};

}  // namespace tidewren::services
