// What a deferred request's completion and the code serving the request share.
#pragma once

#include <functional>
#include <mutex>

#include "web/web.h"

namespace tidewren::web::internal {

// The meeting point of a continuation (given by Completion::Resume, from any thread) and the
// waiter that runs it (armed by whoever serves the request, once it waits): whichever comes
// second starts the continuation. Thread contract: every member is safe from any thread.
class Pending {
 public:
  using Finish = Completion::Finish;
  // Starts a continuation: runs it, or hands it to the thread that will.
  using Start = std::move_only_function<void(Finish)>;

  // The continuation is ready: starts it when a waiter is armed, otherwise keeps it for Arm.
  // Only the first call counts.
  void Resume(Finish finish);
  // The waiter is ready: starts a kept continuation at once, otherwise keeps `start` for
  // Resume. `start` runs under this object's lock: it must only hand the work on.
  void Arm(Start start);
  // The waiter goes away: gives back an armed start that never ran, for the caller to drop;
  // a later Resume runs nothing.
  [[nodiscard]] Start Abandon();

 private:
  std::mutex mu_;  // guards everything below
  Finish finish_;  // kept until started
  Start start_;    // kept until started or abandoned
  bool resumed_ = false;
  bool abandoned_ = false;
};

}  // namespace tidewren::web::internal
