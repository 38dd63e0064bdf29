// What the driver tells of itself beside the repositories: readiness and its metrics.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "database/drivers/postgres/pool.h"
#include "metrics/registry.h"

namespace tidewren::postgres {

// Thread contract: every member is safe from any thread.
class Probe {
 public:
  explicit Probe(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}
  ~Probe();
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // A pool connection runs a trivial query; a fault when it fails or has not answered
  // within kPingBound. At most one such query runs at a time: a check while one is still out
  // waits for that one.
  [[nodiscard]] Status Ping();
  // The sessions stored, counted at most once every kSessionsMaxAge.
  [[nodiscard]] Result<std::int64_t> Sessions();
  // The pool's gauges and retries, and the sessions stored.
  void Register(metrics::Registry& registry);

  static constexpr std::chrono::seconds kPingBound{2};
  static constexpr std::chrono::seconds kSessionsMaxAge{5};

 private:
  const std::shared_ptr<Pool> pool_;
  std::mutex mu_;                       // guards pinging_
  std::shared_future<Status> pinging_;  // the query out now, or the last one
  std::mutex countMu_;                  // guards sessions_ and counted_
  std::optional<std::int64_t> sessions_;
  std::chrono::steady_clock::time_point counted_;
};

}  // namespace tidewren::postgres
