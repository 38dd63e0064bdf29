/*
 * Runs counting jobs through a HashPool to check its concurrency cap, default sizes and full-queue
 * behaviour. Atomics collect what the pool's threads do, and latches hold a worker busy so the
 * queue fills predictably.
 */
#include "services/hash_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace tidewren::services {
namespace {

TEST(HashPool, RunsEveryJobWithAtMostItsSizeAtOnce) {
  HashPool pool(3);
  ASSERT_EQ(pool.Size(), 3u);
  std::atomic<int> running{0}, most{0}, ran{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 24; ++i) {
    callers.emplace_back([&, i] {
      const std::string got = pool.Call([&] {
        const int now = ++running;
        // A failed exchange reloads seen, so a thread with now 3 that loses to a 2 retries and
        // still records 3.
        for (int seen = most.load(); seen < now && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::yield();
        --running;
        ++ran;
        return std::to_string(i);
      });
      EXPECT_EQ(got, std::to_string(i));  // each caller gets its own job's result
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(ran.load(), 24);
  // Scheduling may never overlap two jobs, so only 1 is guaranteed.
  EXPECT_GE(most.load(), 1);
  EXPECT_LE(most.load(), 3);
}

TEST(HashPool, DefaultsToOneThreadPerCoreAndAQueueOfAtLeast256) {
  HashPool pool;
  // hardware_concurrency() may return 0 when unknown.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  EXPECT_EQ(pool.Size(), cores);
  EXPECT_EQ(pool.QueueLimit(), std::max<std::size_t>(256, 32 * cores));
}

TEST(HashPool, RefusesJobsWhileItsQueueIsFullAndRunsTheQueuedOnesWhenDestroyed) {
  // Declared outside the block to outlive the pool, whose queued jobs use them.
  std::latch release(1);
  std::atomic<int> ran{0};
  {
    HashPool pool(1, 2);
    std::latch running(1);
    ASSERT_TRUE(pool.TrySubmit([&] {
      running.count_down();
      release.wait();
      ++ran;
    }));
    running.wait();  // the only thread is busy: what follows waits in the queue
    EXPECT_TRUE(pool.TrySubmit([&] { ++ran; }));
    EXPECT_TRUE(pool.TrySubmit([&] { ++ran; }));
    EXPECT_FALSE(pool.TrySubmit([&] { ran += 100; }));
    // Blocking callers are not refused: they wait behind the queue.
    std::thread blocking([&] { pool.Run([&] { ++ran; }); });
    // Must precede the join, since the blocking job waits behind the held one.
    release.count_down();
    blocking.join();
  }
  // Held 1, queued 2, blocking 1; the refused job would add 100.
  EXPECT_EQ(ran.load(), 4);
}

}  // namespace
}  // namespace tidewren::services
