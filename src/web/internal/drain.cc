#include "web/internal/drain.h"

#include <utility>

namespace tidewren::web::internal {

Drain::Ticket Drain::Enter() {
  open_.fetch_add(1);
  return Ticket(this);
}

bool Drain::Begin(std::function<void()> on_empty) {
  if (begun_.exchange(true)) return false;
  on_empty_ = std::move(on_empty);
  // Sequentially consistent on both sides: either this load sees the last ticket gone, or
  // that ticket's leave sees draining_ set; at least one of them fires.
  draining_.store(true);
  if (open_.load() == 0) fire();
  return true;
}

void Drain::leave() {
  if (open_.fetch_sub(1) == 1 && draining_.load()) fire();
}

void Drain::fire() {
  if (fired_.exchange(true)) return;
  if (on_empty_) on_empty_();
}

}  // namespace tidewren::web::internal
