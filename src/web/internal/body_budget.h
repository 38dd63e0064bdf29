// The bytes of request bodies in flight in the whole process, held against one budget that
// is shared fairly: no client address holds more than its share, and a reserve inside it is
// kept for the bodies of the routes that may use it (logins, registrations).
#pragma once

#include <atomic>
#include <cstddef>

#include "web/internal/address_shares.h"

namespace tidewren::web::internal {

struct BodyLimits {
  std::size_t total = 0;        // all bodies together
  std::size_t per_address = 0;  // the bodies of one client address together
  std::size_t reserve = 0;      // of the total, what only bodies of reserved routes may take
};

// Thread-safe: two atomic counters, and the per-address shares (AddressShares).
class BodyBudget {
 public:
  explicit BodyBudget(BodyLimits limits) : limits_(limits) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // Takes `bytes` more for a body of `who`, on a route that may use the reserve or not; false,
  // taking nothing, when that would pass the total, the reserve or the address's share.
  [[nodiscard]] bool TryTake(const AddressShares::Key& who, bool reserved, std::size_t bytes);
  // Gives back what TryTake took with the same `who` and `reserved`.
  void Give(const AddressShares::Key& who, bool reserved, std::size_t bytes);
  std::size_t InFlight() const { return total_.load(std::memory_order_relaxed); }

 private:
  const BodyLimits limits_;
  std::atomic<std::size_t> total_{0};
  std::atomic<std::size_t> unreserved_{0};  // the part of total_ taken by other routes' bodies
  AddressShares addresses_;
};

// One request's share of the budget: grows with its body and goes back when destroyed.
// Thread contract: used by one thread at a time (the request's connection).
class BodyShare {
 public:
  explicit BodyShare(BodyBudget& budget) : budget_(&budget) {}
  ~BodyShare() { Release(); }
  BodyShare(const BodyShare&) = delete;
  BodyShare& operator=(const BodyShare&) = delete;

  // Whose body it is and whether its route may use the reserve; before it holds anything.
  void Bind(const AddressShares::Key& who, bool reserved) {
    who_ = who;
    reserved_ = reserved;
  }
  // The same, for a body held in `budget` instead of the one it was made with.
  void Bind(BodyBudget& budget, const AddressShares::Key& who, bool reserved) {
    budget_ = &budget;
    Bind(who, reserved);
  }
  // Holds at least `bytes` in all; false, holding what it held, when the budget cannot give
  // the difference.
  [[nodiscard]] bool GrowTo(std::size_t bytes);
  // Gives back all it holds.
  void Release() {
    budget_->Give(who_, reserved_, held_);
    held_ = 0;
  }

 private:
  BodyBudget* budget_;
  AddressShares::Key who_{};
  bool reserved_ = false;
  std::size_t held_ = 0;
};

}  // namespace tidewren::web::internal
