#include "web/internal/watchdog.h"

#include <algorithm>

namespace tidewren::web::internal {

Watchdog::Watchdog(tcp::socket& socket)
    : socket_(socket), timer_(socket.get_executor()), self_(std::make_shared<Watchdog*>(this)) {}

Watchdog::~Watchdog() { *self_ = nullptr; }

void Watchdog::Arm(Step step, std::chrono::nanoseconds limit) {
  constexpr std::chrono::nanoseconds kLongest = std::chrono::hours(24 * 365 * 100);  // no clock overflow
  limit = std::min(limit, kLongest);
  step_ = step;
  deadline_ = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
  // A wait that ends sooner wakes, finds the deadline ahead and waits again: only an earlier
  // deadline needs the timer reset.
  if (!waiting_ || timer_.expiry() > deadline_) Wait();
}

void Watchdog::Wait() {
  timer_.expires_at(deadline_);  // cancels a wait in progress, which then counts as stale
  waiting_ = true;
  const std::uint64_t generation = ++generation_;
  timer_.async_wait([self = self_, generation](const boost::system::error_code& ec) {
    if (*self != nullptr) (*self)->OnTimer(generation, ec);
  });
}

void Watchdog::OnTimer(std::uint64_t generation, const boost::system::error_code& ec) {
  if (generation != generation_ || ec == asio::error::operation_aborted) return;
  waiting_ = false;
  if (step_ == Step::kNone) return;
  if (std::chrono::steady_clock::now() < deadline_) {
    Wait();
    return;
  }
  expired_ = step_;
  step_ = Step::kNone;
  boost::system::error_code ignored;
  socket_.cancel(ignored);
}

}  // namespace tidewren::web::internal
