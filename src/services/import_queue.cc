// Admitting imports to their turns and letting the next ones in as turns end.
#include "services/import_queue.h"

#include <utility>
#include <vector>

namespace tidewren::services {

ImportQueue::Turn::~Turn() {
  if (queue_) queue_->leave(user_, weight_);
}

std::shared_ptr<ImportQueue> ImportQueue::Make(std::size_t budget, std::size_t waiting) {
  std::shared_ptr<ImportQueue> q(new ImportQueue(budget, waiting));
  q->self_ = q;
  return q;
}

ImportQueue::Outcome ImportQueue::Enter(const std::string& user, std::size_t weight, Start start) {
  {
    std::lock_guard lock(mu_);
    if (users_.contains(user)) return Outcome::kUserBusy;
    // Arrival order: nothing passes an import that waits.
    if (!queue_.empty() || !fits(weight)) {
      if (queue_.size() >= limit_) return Outcome::kQueueFull;
      users_.insert(user);
      queue_.push_back({user, weight, std::move(start)});
      return Outcome::kQueued;
    }
    users_.insert(user);
    ++running_;
    used_ += weight;
  }
  start(Turn(self_.lock(), user, weight));
  return Outcome::kAdmitted;
}

void ImportQueue::leave(const std::string& user, std::size_t weight) {
  std::vector<waiter> admitted;
  {
    std::lock_guard lock(mu_);
    users_.erase(user);
    --running_;
    used_ -= weight;
    while (!queue_.empty() && fits(queue_.front().weight)) {
      ++running_;
      used_ += queue_.front().weight;
      admitted.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
  }
  for (waiter& w : admitted) w.start(Turn(self_.lock(), std::move(w.user), w.weight));
}

std::size_t ImportQueue::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

std::size_t ImportQueue::Waiting() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

}  // namespace tidewren::services
