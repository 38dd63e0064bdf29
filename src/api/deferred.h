// Ending a request from the completion of a service operation that waited for bcrypt.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "api/respond.h"
#include "services/auth.h"
#include "web/web.h"

namespace tidewren::api {

// Defers the request (web::Context::Defer) and gives what the service hands the rest of the
// operation to: it resumes the request on a worker, runs the rest there (it may write) and
// has `answer` end the request with the outcome. Call last in a handler.
template <class T>
services::Then<T> FinishOnWorker(web::Context& c,
                                 std::move_only_function<void(web::Context&, services::Outcome<T>)> answer) {
  auto done = std::make_shared<web::Completion>(c.Defer());
  return [done, answer = std::move(answer)](services::Rest<T> rest) mutable {
    done->Resume([rest = std::move(rest), answer = std::move(answer)](web::Context& c) mutable {
      answer(c, rest());
    });
  };
}

// Answers a failed outcome: its error, with Retry-After when it asks the client to wait.
template <class T>
void RespondRefused(web::Context& c, const services::Outcome<T>& outcome) {
  if (outcome.retry_after.count() > 0) c.AddHeader("Retry-After", std::to_string(outcome.retry_after.count()));
  Respond(c, outcome.result.error());
}

}  // namespace tidewren::api
