// Removing dead sessions and expired invites in the background, off every request's path.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "chrono/time.h"
#include "database/database.h"
#include "twerrors/twerrors.h"

namespace tidewren::services {

struct SweepTimes {
  std::chrono::nanoseconds first = std::chrono::minutes(1);  // after start
  std::chrono::nanoseconds every = std::chrono::hours(1);    // 0: no sweeping at all
  std::size_t batch = 256;  // sessions looked at per step; each step is one write transaction
};

// A sweep of every session now and then (RemoveExpired of UserSessionRepository), step after
// step, then of the expired idempotency keys the same way, then of the expired invites (one write), with a short pause between steps that removed something so the store's writer stays
// free for requests. Thread contract: owns one thread, started at construction; destroying the
// sweeper stops it, also in the middle of a sweep, and joins it.
class SessionSweeper {
 public:
  SessionSweeper(std::shared_ptr<database::Database> db, std::function<chrono::Time()> clock, SweepTimes times);
  ~SessionSweeper();
  SessionSweeper(const SessionSweeper&) = delete;
  SessionSweeper& operator=(const SessionSweeper&) = delete;

  // One whole sweep on the calling thread: gives how many sessions it removed, or the first
  // error (the sweep then stops; the next one starts over). Returns early once `stop` is set.
  static twerrors::Result<std::size_t> SweepOnce(database::Database& db, const std::function<chrono::Time()>& clock,
                                                 std::size_t batch, std::stop_token stop = {});

  // Sweeps so far (tests).
  std::size_t Sweeps() const;

 private:
  void run(std::stop_token stop);

  // Fixed at construction.
  const std::shared_ptr<database::Database> db_;
  const std::function<chrono::Time()> clock_;
  const SweepTimes times_;

  mutable std::mutex mu_;  // guards sweeps_; waited on between sweeps
  std::condition_variable_any wake_;
  std::size_t sweeps_ = 0;
  std::jthread thread_;  // last: it starts once everything else is set
};

}  // namespace tidewren::services
