/*
 * Counts observations into per-bucket atomics and adds them up only when read. The constructor
 * validates the bounds, Observe touches one bucket and the sum, and Read turns the separate counts
 * into the running totals of a Snapshot.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "metrics/instruments.h"

namespace tidewren::metrics {

namespace {

// Equal neighbours are refused as well as descending ones. An empty span passes and leaves just
// the +Inf bucket.
std::vector<double> CheckedBounds(std::span<const double> bounds) {
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    if (!std::isfinite(bounds[i]) || (i > 0 && !(bounds[i - 1] < bounds[i]))) {
      std::fprintf(stderr, "metrics: histogram bounds must be finite and strictly increasing\n");
      std::abort();
    }
  }
  return {bounds.begin(), bounds.end()};
}

}  // namespace

Histogram::Histogram(std::span<const double> bounds)
    : bounds_(CheckedBounds(bounds)), counts_(new std::atomic<std::uint64_t>[bounds.size() + 1]) {
  for (std::size_t i = 0; i <= bounds_.size(); ++i) counts_[i].store(0, std::memory_order_relaxed);
}

// With bounds {1, 5}, 1 goes to bucket 0, 1.5 to bucket 1 and 7 to bucket 2, which is +Inf. NaN is
// tested apart because lower_bound would put it in bucket 0.
void Histogram::Observe(double v) noexcept {
  // The first bound not below v; NaN lands in +Inf.
  const std::size_t bucket = std::isnan(v) ? bounds_.size()
                                           : static_cast<std::size_t>(
                                                 std::lower_bound(bounds_.begin(), bounds_.end(), v) - bounds_.begin());
  counts_[bucket].fetch_add(1, std::memory_order_relaxed);
  sum_.fetch_add(v, std::memory_order_relaxed);
}

Histogram::Snapshot Histogram::Read() const {
  Snapshot s;
  s.bounds = bounds_;
  s.cumulative.resize(bounds_.size() + 1);
  std::uint64_t running = 0;
  for (std::size_t i = 0; i <= bounds_.size(); ++i) {
    // Bucket counts 2, 0, 3 come out as 2, 2, 5.
    running += counts_[i].load(std::memory_order_relaxed);
    s.cumulative[i] = running;
  }
  s.sum = sum_.load(std::memory_order_relaxed);
  return s;
}

std::span<const double> LatencyBuckets() {
  static constexpr double kBounds[] = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                       0.1,    0.25,  0.5,    1,     2.5,   5,     10};
  return kBounds;
}

}  // namespace tidewren::metrics
