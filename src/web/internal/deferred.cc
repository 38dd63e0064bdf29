#include "web/internal/deferred.h"

#include <exception>
#include <utility>
#include <vector>

namespace tidewren::web::internal {

template <class Handler>
void DeferredWaits::finishOnWorker(Pending* key, Pending::Finish finish, Context& c, std::string& failure,
                                   Handler handler) {
  asio::post(workers_, [this, key, finish = std::move(finish), &c, &failure, handler = std::move(handler)]() mutable {
    try {
      finish(c);
    } catch (const std::exception& e) {
      failure = e.what();
      if (failure.empty()) failure = "exception";
    } catch (...) {
      failure = "unknown exception";
    }
    finish = nullptr;  // what the continuation holds goes here, on the worker
    {
      std::lock_guard lock(mu_);
      waiting_.erase(key);
    }
    auto home = asio::get_associated_executor(handler);
    asio::post(home, [handler = std::move(handler)]() mutable { std::move(handler)(); });
  });
}

asio::awaitable<void> DeferredWaits::Wait(std::shared_ptr<Pending> pending, Context& c, std::string& failure) {
  auto initiate = [this, &c, &failure](auto handler, std::shared_ptr<Pending> p) {
    {
      std::lock_guard lock(mu_);
      if (closed_) {
        failure = "server stopped";
        auto home = asio::get_associated_executor(handler);
        asio::post(home, [handler = std::move(handler)]() mutable { std::move(handler)(); });
        return;
      }
      waiting_.emplace(p.get(), p);
    }
    // The start holds no reference to the pending state itself: only `waiting_` keeps it.
    p->Arm([this, key = p.get(), &c, &failure, handler = std::move(handler)](Pending::Finish finish) mutable {
      finishOnWorker(key, std::move(finish), c, failure, std::move(handler));
    });
  };
  // Not a coroutine itself: the awaitable of the initiation is handed straight back.
  return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(initiate, asio::use_awaitable,
                                                                        std::move(pending));
}

void DeferredWaits::Close() {
  std::unordered_map<Pending*, std::shared_ptr<Pending>> waiting;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    waiting.swap(waiting_);
  }
  std::vector<Pending::Start> dropped;
  for (auto& [key, pending] : waiting) dropped.push_back(pending->Abandon());
  // Destroying the starts destroys the handlers they hold, and with them the coroutines.
  dropped.clear();
}

asio::awaitable<void> AwaitDeferred(DeferredWaits& waits, std::optional<Context>& served, std::string& failure) {
  while (served) {
    std::shared_ptr<Pending> pending = served->TakeDeferred();
    if (!pending) co_return;
    co_await waits.Wait(std::move(pending), *served, failure);
    if (!failure.empty()) served.reset();
  }
}

}  // namespace tidewren::web::internal
