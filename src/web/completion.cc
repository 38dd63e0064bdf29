// Deferred requests: Context::Defer, Completion and serving one to its end without a server.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "web/internal/pending.h"
#include "web/web.h"

namespace tidewren::web {

namespace internal {

void Pending::Resume(Finish finish) {
  std::lock_guard lock(mu_);
  if (resumed_) return;
  resumed_ = true;
  if (abandoned_) return;
  if (!finish) finish = [](Context&) {};  // the answer stays as it is
  if (!start_) {
    finish_ = std::move(finish);
    return;
  }
  Start start = std::move(start_);
  start(std::move(finish));
}

void Pending::Arm(Start start) {
  std::lock_guard lock(mu_);
  if (abandoned_) return;
  if (!resumed_) {
    start_ = std::move(start);
    return;
  }
  start(std::move(finish_));
}

Pending::Start Pending::Abandon() {
  std::lock_guard lock(mu_);
  abandoned_ = true;
  return std::move(start_);
}

}  // namespace internal

Completion::~Completion() {
  if (!pending_) return;
  pending_->Resume([](Context&) { throw std::logic_error("the request's completion was dropped unfinished"); });
}

void Completion::Resume(Finish finish) {
  if (!pending_) return;
  pending_->Resume(std::move(finish));
  pending_.reset();
}

Completion Context::Defer() {
  aborted_ = true;
  pending_ = std::make_shared<internal::Pending>();
  return Completion(pending_);
}

void FinishDeferred(Context& c) {
  // Shared with the start, so that it stays valid however late the resuming thread lets go.
  struct Slot {
    std::mutex mu;
    std::condition_variable ready;
    std::optional<internal::Pending::Finish> finish;
  };
  while (std::shared_ptr<internal::Pending> pending = c.TakeDeferred()) {
    auto slot = std::make_shared<Slot>();
    pending->Arm([slot](internal::Pending::Finish finish) {
      std::lock_guard lock(slot->mu);
      slot->finish.emplace(std::move(finish));
      slot->ready.notify_one();
    });
    std::unique_lock lock(slot->mu);
    slot->ready.wait(lock, [&] { return slot->finish.has_value(); });
    internal::Pending::Finish finish = std::move(*slot->finish);
    lock.unlock();
    finish(c);
  }
}

}  // namespace tidewren::web
