/*
 * Charges body bytes to one shared limit, each share asking only for what it lacks.
 */
#include "web/internal/body_budget.h"

namespace tidewren::web::internal {

bool BodyBudget::TryTake(std::size_t bytes) {
  std::size_t now = in_flight_.load(std::memory_order_relaxed);
  do {
    // Subtracts because a sum could overflow: with limit 100, taking 30 fails once `now` exceeds
    // 70.
    if (bytes > limit_ || now > limit_ - bytes) return false;
  } while (!in_flight_.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
  return true;
}

bool BodyShare::GrowTo(std::size_t bytes) {
  if (bytes <= held_) return true;
  if (!budget_.TryTake(bytes - held_)) return false;
  held_ = bytes;
  return true;
}

}  // namespace tidewren::web::internal
