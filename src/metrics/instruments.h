// The three kinds of value a metric holds: counters, gauges and histograms with fixed buckets.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tidewren::metrics {

// A count that only grows. Thread contract: every member is safe from any thread, lock-free.
class Counter {
 public:
  void Inc(std::uint64_t n = 1) noexcept { value_.fetch_add(n, std::memory_order_relaxed); }
  [[nodiscard]] std::uint64_t Value() const noexcept { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

// A value that goes up and down. Thread contract: every member is safe from any thread, lock-free.
class Gauge {
 public:
  void Set(double v) noexcept { value_.store(v, std::memory_order_relaxed); }
  void Add(double d) noexcept { value_.fetch_add(d, std::memory_order_relaxed); }
  void Inc() noexcept { Add(1); }
  void Dec() noexcept { Add(-1); }
  [[nodiscard]] double Value() const noexcept { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0};
};

// Observations counted into buckets whose upper bounds are fixed when it is made, plus their
// sum. Thread contract: every member is safe from any thread, lock-free.
class Histogram {
 public:
  // `bounds`: the buckets' upper bounds (inclusive), strictly increasing and finite; the
  // bucket "+Inf" follows them. Bounds that break that order are a programming error.
  explicit Histogram(std::span<const double> bounds);

  void Observe(double v) noexcept;

  struct Snapshot {
    std::vector<double> bounds;               // as given, without +Inf
    std::vector<std::uint64_t> cumulative;    // one per bound, then +Inf (which is the count)
    double sum = 0;
    std::uint64_t Count() const { return cumulative.empty() ? 0 : cumulative.back(); }
  };
  // The counts so far, each bucket including those below it. Taken while observations go
  // on, it may miss some of them, but the buckets never decrease and +Inf is the count.
  [[nodiscard]] Snapshot Read() const;

  [[nodiscard]] std::span<const double> Bounds() const { return bounds_; }

 private:
  const std::vector<double> bounds_;
  const std::unique_ptr<std::atomic<std::uint64_t>[]> counts_;  // per bucket, not cumulative
  std::atomic<double> sum_{0};
};

// Bucket bounds for durations in seconds, from 0.5 ms to 10 s.
std::span<const double> LatencyBuckets();

}  // namespace tidewren::metrics
