// Connections waiting for the completion of a deferred request (web::Context::Defer).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "web/internal/asio.h"
#include "web/internal/pending.h"
#include "web/web.h"

namespace tidewren::web::internal {

// The deferred requests of one server. A connection waits as a suspended coroutine, holding
// no thread; the continuation runs on a worker. Thread contract: safe from any thread.
class DeferredWaits {
 public:
  explicit DeferredWaits(asio::thread_pool& workers) : workers_(workers) {}
  DeferredWaits(const DeferredWaits&) = delete;
  DeferredWaits& operator=(const DeferredWaits&) = delete;

  // Suspends the caller until `pending` is resumed and its continuation has run with `c` on a
  // worker, then resumes it on its own executor. An exception from the continuation leaves its
  // text in `failure`. `c` and `failure` must stay valid until then (the caller's locals).
  asio::awaitable<void> Wait(std::shared_ptr<Pending> pending, Context& c, std::string& failure);

  // Drops every request still waiting for its completion (the server stops, its socket threads
  // have ended): the connections' coroutines end here and those continuations never run.
  void Close();

 private:
  // Runs the continuation on a worker and resumes the waiting coroutine.
  template <class Handler>
  void finishOnWorker(Pending* key, Pending::Finish finish, Context& c, std::string& failure, Handler handler);

  asio::thread_pool& workers_;
  std::mutex mu_;     // guards closed_ and waiting_
  bool closed_ = false;
  // The requests whose continuation has not yet been handed to a worker, by their address.
  std::unordered_map<Pending*, std::shared_ptr<Pending>> waiting_;
};

// Waits while the served request is deferred, as often as its continuations defer again. A
// continuation that throws empties `served` and leaves its text in `failure`.
asio::awaitable<void> AwaitDeferred(DeferredWaits& waits, std::optional<Context>& served, std::string& failure);

}  // namespace tidewren::web::internal
