#include "web/internal/idle_list.h"

#include <algorithm>

namespace tidewren::web::internal {

void IdleList::Add(Entry& e) {
  if (e.listed_) Remove(e);
  e.since_ = std::chrono::steady_clock::now();
  e.prev_ = tail_;
  e.next_ = nullptr;
  (tail_ ? tail_->next_ : head_) = &e;
  tail_ = &e;
  e.listed_ = true;
  size_.fetch_add(1, std::memory_order_relaxed);
  Publish();
}

void IdleList::Remove(Entry& e) {
  if (!e.listed_) return;
  (e.prev_ ? e.prev_->next_ : head_) = e.next_;
  (e.next_ ? e.next_->prev_ : tail_) = e.prev_;
  e.prev_ = e.next_ = nullptr;
  e.listed_ = false;
  size_.fetch_sub(1, std::memory_order_relaxed);
  Publish();
}

std::size_t IdleList::CloseOldest(std::size_t n, std::chrono::steady_clock::duration min_age) {
  const auto latest = std::chrono::steady_clock::now() - min_age;
  std::size_t closed = 0;
  while (closed < n && head_ != nullptr && head_->since_ <= latest) {
    Entry& e = *head_;
    Remove(e);
    boost::system::error_code ignored;
    e.socket_.close(ignored);
    ++closed;
  }
  return closed;
}

void IdleList::Publish() {
  // Never 0 for a listed entry, so that 0 can mean "none".
  oldest_since_.store(head_ ? std::max<std::int64_t>(1, head_->since_.time_since_epoch().count()) : 0,
                      std::memory_order_relaxed);
}

}  // namespace tidewren::web::internal
