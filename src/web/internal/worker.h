// Handing blocking work from an I/O coroutine to the worker pool.
#pragma once

#include "web/internal/asio.h"

namespace tidewren::web::internal {

// Runs `work` on `pool` and resumes the calling coroutine on its own executor when done.
// `work` must not throw. The coroutine stays suspended meanwhile, so `work` may refer to
// its locals; pass it a plain reference-capturing lambda (g++ 12 mishandles non-trivial
// temporaries inside co_await expressions).
template <class Work>
asio::awaitable<void> RunOnWorker(asio::thread_pool& pool, Work work) {
  auto initiate = [&pool](auto handler, Work w) {
    asio::post(pool, [w = std::move(w), handler = std::move(handler)]() mutable {
      w();
      auto home = asio::get_associated_executor(handler);
      asio::post(home, [handler = std::move(handler)]() mutable { std::move(handler)(); });
    });
  };
  // Not a coroutine itself: the awaitable of the initiation is handed straight back.
  return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(initiate, asio::use_awaitable, std::move(work));
}

}  // namespace tidewren::web::internal
