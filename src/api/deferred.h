// Ending a request from the completion of a service operation that waited for bcrypt.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "api/respond.h"
#include "services/auth.h"
#include "web/web.h"

namespace tidewren::api {

// Runs `start`, which hands a service operation the Then that gets the rest of it, and ends the
// request with `answer` and the outcome. The rest that comes on this thread before `start`
// returns (a refusal made at once: throttled, queue full, a bad name) is answered in place;
// any other (after bcrypt) is run on a worker, where it may write, through a deferred request.
// Call last in a handler.
template <class T>
void FinishOnWorker(web::Context& c, std::move_only_function<void(services::Then<T>)> start,
                    std::move_only_function<void(web::Context&, services::Outcome<T>)> answer) {
  // REQUIRES: `mu` guards every member but `answer`, which one thread runs once.
  struct handoff {
    std::mutex mu;
    const std::thread::id starter = std::this_thread::get_id();
    bool returned = false;                        // `start` has returned
    std::optional<services::Rest<T>> here;        // handed over by `start`'s own thread
    std::optional<services::Rest<T>> early;       // by another thread before `start` returned
    std::optional<web::Completion> done;          // the deferred request, once `start` returned
    std::move_only_function<void(web::Context&, services::Outcome<T>)> answer;
  };
  auto h = std::make_shared<handoff>();
  h->answer = std::move(answer);
  start([h](services::Rest<T> rest) {
    std::unique_lock lock(h->mu);
    if (!h->returned) {
      (std::this_thread::get_id() == h->starter ? h->here : h->early).emplace(std::move(rest));
      return;
    }
    web::Completion done = std::move(*h->done);
    lock.unlock();
    done.Resume([h, rest = std::move(rest)](web::Context& c) mutable { h->answer(c, rest()); });
  });
  std::unique_lock lock(h->mu);
  h->returned = true;
  if (h->here) {
    services::Rest<T> rest = std::move(*h->here);
    lock.unlock();
    h->answer(c, rest());
    return;
  }
  web::Completion done = c.Defer();
  if (!h->early) {
    h->done.emplace(std::move(done));
    return;
  }
  services::Rest<T> rest = std::move(*h->early);
  lock.unlock();
  done.Resume([h, rest = std::move(rest)](web::Context& c) mutable { h->answer(c, rest()); });
}

// Answers a failed outcome: its error, with Retry-After when it asks the client to wait.
template <class T>
void RespondRefused(web::Context& c, const services::Outcome<T>& outcome) {
  if (outcome.retry_after.count() > 0) c.AddHeader("Retry-After", std::to_string(outcome.retry_after.count()));
  Respond(c, outcome.result.error());
}

}  // namespace tidewren::api
