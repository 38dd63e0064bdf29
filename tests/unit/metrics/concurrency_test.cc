/*
 * Runs eight threads that update the same counters, histograms and gauge while another thread
 * scrapes the registry, then compares the totals with the number of updates made.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "metrics/registry.h"

namespace tidewren::metrics {
namespace {

// Threads updating shared children, making new ones and scraping at once lose no update.
TEST(MetricsConcurrency, UpdatesWhileScrapingLoseNothing) {
  Registry r;
  Family<Counter>& counters = r.Counters("t_total", "C.", {"code"}, 64);
  Gauge& gauge = r.AddGauge("t_gauge", "G.");
  static constexpr double kBounds[] = {1, 10};
  Family<Histogram>& hist = r.Histograms("t_h", "H.", {"code"}, kBounds, 64);

  constexpr int kThreads = 8, kRounds = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Gives 16 codes, 200 to 215. Each thread starts at a different one, so threads meet both
        // while making children and while updating them.
        const std::string code = std::to_string(200 + (i + t) % 16);
        counters.With({code}).Inc();
        hist.With({code}).Observe(i % 20);
        gauge.Inc();
        gauge.Dec();
      }
    });
  }
  std::thread scraper([&] {
    for (int i = 0; i < 50; ++i) EXPECT_FALSE(r.Expose().empty());
  });
  // The totals are read only after all threads have ended, since a running thread could still
  // change them.
  for (auto& t : threads) t.join();
  scraper.join();

  std::uint64_t total = 0, observed = 0;
  int children = 0;
  counters.ForEach([&](const std::vector<std::string>&, const Counter& c) {
    total += c.Value();
    ++children;
  });
  hist.ForEach([&](const std::vector<std::string>&, const Histogram& h) { observed += h.Read().Count(); });
  EXPECT_EQ(children, 16);
  // 8 threads of 5000 rounds make 40000 updates.
  EXPECT_EQ(total, std::uint64_t{kThreads} * kRounds);
  EXPECT_EQ(observed, std::uint64_t{kThreads} * kRounds);
  EXPECT_EQ(gauge.Value(), 0);
  // The limit of 64 children is far above 16, so nothing may be turned away.
  EXPECT_EQ(counters.Dropped(), 0u);
}

}  // namespace
}  // namespace tidewren::metrics
