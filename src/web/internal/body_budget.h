// The bytes of request bodies in flight in the whole process, held against one budget.
#pragma once

#include <atomic>
#include <cstddef>

namespace tidewren::web::internal {

// Thread-safe: one atomic counter, no lock.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t limit) : limit_(limit) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // Takes `bytes` more; false, taking nothing, when that would pass the limit.
  [[nodiscard]] bool TryTake(std::size_t bytes);
  void Give(std::size_t bytes) { in_flight_.fetch_sub(bytes, std::memory_order_relaxed); }
  std::size_t InFlight() const { return in_flight_.load(std::memory_order_relaxed); }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> in_flight_{0};
};

// One request's share of the budget: grows with its body and goes back when destroyed.
// Thread contract: used by one thread at a time (the request's connection).
class BodyShare {
 public:
  explicit BodyShare(BodyBudget& budget) : budget_(budget) {}
  ~BodyShare() { Release(); }
  BodyShare(const BodyShare&) = delete;
  BodyShare& operator=(const BodyShare&) = delete;

  // Holds at least `bytes` in all; false, holding what it held, when the budget cannot give
  // the difference.
  [[nodiscard]] bool GrowTo(std::size_t bytes);
  // Gives back all it holds.
  void Release() {
    budget_.Give(held_);
    held_ = 0;
  }

 private:
  BodyBudget& budget_;
  std::size_t held_ = 0;
};

}  // namespace tidewren::web::internal
