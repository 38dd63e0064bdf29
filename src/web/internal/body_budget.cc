#include "web/internal/body_budget.h"

namespace tidewren::web::internal {
namespace {

// Adds `bytes` to `counter` unless it would pass `limit`.
bool TakeWithin(std::atomic<std::size_t>& counter, std::size_t limit, std::size_t bytes) {
  std::size_t now = counter.load(std::memory_order_relaxed);
  do {
    if (bytes > limit || now > limit - bytes) return false;
  } while (!counter.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
  return true;
}

}  // namespace

bool BodyBudget::TryTake(const AddressShares::Key& who, bool reserved, std::size_t bytes) {
  if (bytes == 0) return true;
  // Other routes' bodies stay out of the reserve: what they hold together never passes the
  // total less the reserve, so the reserved routes always find the reserve free.
  if (!reserved && !TakeWithin(unreserved_, limits_.total - limits_.reserve, bytes)) return false;
  if (!TakeWithin(total_, limits_.total, bytes)) {
    if (!reserved) unreserved_.fetch_sub(bytes, std::memory_order_relaxed);
    return false;
  }
  if (!addresses_.TryTake(who, bytes, limits_.per_address)) {
    total_.fetch_sub(bytes, std::memory_order_relaxed);
    if (!reserved) unreserved_.fetch_sub(bytes, std::memory_order_relaxed);
    return false;
  }
  return true;
}

void BodyBudget::Give(const AddressShares::Key& who, bool reserved, std::size_t bytes) {
  if (bytes == 0) return;
  addresses_.Give(who, bytes);
  total_.fetch_sub(bytes, std::memory_order_relaxed);
  if (!reserved) unreserved_.fetch_sub(bytes, std::memory_order_relaxed);
}

bool BodyShare::GrowTo(std::size_t bytes) {
  if (bytes <= held_) return true;
  if (!budget_->TryTake(who_, reserved_, bytes - held_)) return false;
  held_ = bytes;
  return true;
}

}  // namespace tidewren::web::internal
