#include "services/hash_pool.h"

#include <gtest/gtest.h>

#include <atomic>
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
  EXPECT_GE(most.load(), 1);
  EXPECT_LE(most.load(), 3);
}

TEST(HashPool, DefaultsToOneThreadPerCore) {
  HashPool pool;
  EXPECT_EQ(pool.Size(), std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace
}  // namespace tidewren::services
