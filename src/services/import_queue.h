// The turns of imports: one per user at a time, a few at once by the memory they decode into.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

namespace tidewren::services {

// Admits imports so that the memory their decoded records take has a budget rather than a
// multiplier: a user has at most one import running or waiting; the imports running together
// weigh at most the budget (an import heavier than the whole budget runs alone); the others
// wait, in arrival order, in a queue of bounded length, holding no thread. An import that
// finds its user busy or the queue full is refused at once.
// Thread contract: every member is safe from any thread; a waiting start runs on the thread
// that ends the turn making room (never under the queue's lock).
class ImportQueue {
 public:
  // An admitted import's right to run; ending it (destroying it) lets the next ones in.
  class Turn {
   public:
    Turn(Turn&& other) noexcept : queue_(std::move(other.queue_)), user_(std::move(other.user_)), weight_(other.weight_) {}
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    ~Turn();

   private:
    friend class ImportQueue;
    Turn(std::shared_ptr<ImportQueue> queue, std::string user, std::size_t weight)
        : queue_(std::move(queue)), user_(std::move(user)), weight_(weight) {}
    std::shared_ptr<ImportQueue> queue_;  // null once moved from
    std::string user_;
    std::size_t weight_;
  };
  // Runs the admitted import; must not throw.
  using Start = std::move_only_function<void(Turn)>;

  enum class Outcome { kAdmitted, kQueued, kUserBusy, kQueueFull };

  // `budget`: the weight of the imports running together; `waiting`: the length of the queue.
  static std::shared_ptr<ImportQueue> Make(std::size_t budget, std::size_t waiting);
  // The server's limits: the imports running together weigh at most 256 MiB (two of 16 MiB,
  // many small ones); at most 16 wait for their turn.
  static constexpr std::size_t kBudget = 256u << 20;
  static constexpr std::size_t kWaiting = 16;

  // An import of `user` that weighs `weight`: runs `start` now on this thread (kAdmitted) or
  // later when room is made (kQueued); kUserBusy and kQueueFull drop it unrun.
  Outcome Enter(const std::string& user, std::size_t weight, Start start);

  // The weight of the imports running together.
  std::size_t Budget() const { return budget_; }

  // Imports running and waiting now (for tests and diagnostics).
  std::size_t Running() const;
  std::size_t Waiting() const;

 private:
  struct waiter {
    std::string user;
    std::size_t weight;
    Start start;
  };
  ImportQueue(std::size_t budget, std::size_t waiting) : budget_(budget), limit_(waiting) {}
  // Whether an import of `weight` may start now. REQUIRES: mu_ held.
  bool fits(std::size_t weight) const { return running_ == 0 || used_ + weight <= budget_; }
  void leave(const std::string& user, std::size_t weight);

  const std::size_t budget_, limit_;
  std::weak_ptr<ImportQueue> self_;  // set by Make
  mutable std::mutex mu_;            // guards everything below
  std::unordered_set<std::string> users_;  // with an import running or waiting
  std::deque<waiter> queue_;
  std::size_t running_ = 0, used_ = 0;
};

}  // namespace tidewren::services
