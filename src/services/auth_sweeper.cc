#include "services/auth_sweeper.h"

#include <string>
#include <utility>

#include "twerrors/try.h"

namespace tidewren::services {

namespace {

// The pause after a step that removed sessions.
constexpr std::chrono::milliseconds kStepPause{2};

}  // namespace

SessionSweeper::SessionSweeper(std::shared_ptr<database::Database> db, std::function<chrono::Time()> clock,
                               SweepTimes times)
    : db_(std::move(db)), clock_(std::move(clock)), times_(times) {
  if (times_.every > std::chrono::nanoseconds::zero() && times_.batch > 0) {
    thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
  }
}

// The thread's own stop request wakes it wherever it waits (std::jthread, then join).
SessionSweeper::~SessionSweeper() = default;

std::size_t SessionSweeper::Sweeps() const {
  std::lock_guard lock(mu_);
  return sweeps_;
}

namespace {

// Runs `step` (one step of a sweep after the key it is given) until a step reaches the last
// record or `stop` is set, pausing after each step that removed something; gives how many
// the steps removed.
template <class Step>
twerrors::Result<std::size_t> sweepSteps(const Step& step, std::stop_token stop) {
  std::size_t removed = 0;
  std::string after;
  std::mutex pause_mu;
  std::condition_variable_any pause;
  while (!stop.stop_requested()) {
    TW_ASSIGN(auto done, step(after));
    removed += done.removed;
    if (!done.next) break;
    after = std::move(*done.next);
    if (done.removed > 0) {
      std::unique_lock lock(pause_mu);
      (void)pause.wait_for(lock, stop, kStepPause, [] { return false; });
    }
  }
  return removed;
}

}  // namespace

twerrors::Result<std::size_t> SessionSweeper::SweepOnce(database::Database& db,
                                                        const std::function<chrono::Time()>& clock, std::size_t batch,
                                                        std::stop_token stop) {
  TW_ASSIGN(const std::size_t removed,
            sweepSteps([&](const std::string& after) { return db.UserSessions().RemoveExpired(clock(), after, batch); },
                       stop));
  // Expired idempotency keys, in the same small steps.
  if (repositories::IdempotencyRepository* keys = db.Keys()) {
    TW_TRY(sweepSteps([&](const std::string& after) { return keys->RemoveExpired(clock().Unix(), after, batch); },
                      stop));
  }
  if (stop.stop_requested()) return removed;
  // Invites an operator made and nobody used; a handful, so one write.
  TW_TRY(db.Accounts().RemoveExpiredInvites(clock().Unix()));
  return removed;
}

void SessionSweeper::run(std::stop_token stop) {
  std::chrono::nanoseconds wait = times_.first;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      (void)wake_.wait_for(lock, stop, wait, [] { return false; });
      if (stop.stop_requested()) return;
    }
    // A failed sweep is tried again at the next one; requests meet the same store meanwhile.
    (void)SweepOnce(*db_, clock_, times_.batch, stop);
    {
      std::lock_guard lock(mu_);
      ++sweeps_;
    }
    wait = times_.every;
  }
}

}  // namespace tidewren::services
