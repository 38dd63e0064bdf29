// The service's allocator gives freed memory back to the system while the threads that
// freed it sit idle, as the workers do between bursts of requests.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Anonymous resident memory of this process, in KiB.
long anonKib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
  }
  return -1;
}

TEST(AllocatorTest, FreedMemoryGoesBackWhileTheThreadsStayIdle) {
  constexpr int kThreads = 8;
  constexpr std::size_t kBlocks = 32 * 1024;  // 32 MiB of 1 KiB blocks per thread
  constexpr std::size_t kKeepEvery = 256;     // one block in 256 stays live, scattered
  const long before = anonKib();
  ASSERT_GT(before, 0);

  std::mutex mu;
  std::condition_variable cv;
  int done = 0;
  bool release = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::vector<void*> blocks(kBlocks), kept;
      for (auto& b : blocks) {
        b = std::malloc(1024);
        std::memset(b, 1, 1024);  // resident, not only reserved
      }
      for (std::size_t i = 0; i < kBlocks; ++i) {
        if (i % kKeepEvery == 0) {
          kept.push_back(blocks[i]);
        } else {
          std::free(blocks[i]);
        }
      }
      std::unique_lock lock(mu);
      ++done;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });  // idle, holding its few live blocks
      lock.unlock();
      for (void* b : kept) std::free(b);
    });
  }
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done == kThreads; });
  }

  // 256 MiB were touched; a quarter of it may stay (partly used pages, caches).
  const long bound = before + 64 * 1024;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  long now = anonKib();
  while (now > bound && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    now = anonKib();
  }
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  for (auto& t : threads) t.join();
  EXPECT_LE(now, bound) << "RssAnon " << now << " KiB, " << before << " KiB before the threads allocated";
}

}  // namespace
