// A connection's time limits: one timer that cancels the socket's pending operations when the
// step under way has taken too long.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "web/internal/asio.h"

namespace tidewren::web::internal {

// The steps of a connection that a time limit bounds.
enum class Step { kNone, kIdle, kHandshake, kHeader, kBody, kWrite };

// Thread contract: used only on the socket's own executor (one thread), like the socket.
class Watchdog {
 public:
  explicit Watchdog(tcp::socket& socket);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Starts `step`: once `limit` has passed without another Arm or Disarm, the socket's pending
  // operations are cancelled (they end with operation_aborted) and Expired gives `step`.
  void Arm(Step step, std::chrono::nanoseconds limit);
  // No limit until the next Arm (while a handler works, say).
  void Disarm() { step_ = Step::kNone; }
  // The step whose limit ran out, or kNone; stays set once set.
  Step Expired() const { return expired_; }

 private:
  // Waits until `deadline_` (a timer that wakes early simply waits again).
  void Wait();
  void OnTimer(std::uint64_t generation, const boost::system::error_code& ec);

  tcp::socket& socket_;
  asio::steady_timer timer_;
  // Set to null when the watchdog goes: a wake-up already queued then finds it gone.
  std::shared_ptr<Watchdog*> self_;
  std::chrono::steady_clock::time_point deadline_{};
  Step step_ = Step::kNone;
  Step expired_ = Step::kNone;
  bool waiting_ = false;
  std::uint64_t generation_ = 0;  // of the wait in progress: older wake-ups are stale
};

}  // namespace tidewren::web::internal
