// A backup of a filled store while a writer commits: how long the copy takes, its size, and
// the writer's commit latency during the copy beside the same without one.
//   tw_bench_backup_copy [DIR] [RECORDS]   (default: a temp dir, 200000 records of 1 KiB)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "database/drivers/bolt/copy_file.h"
#include "database/drivers/bolt/kv.h"

using namespace tidewren::bolt;
using Clock = std::chrono::steady_clock;

namespace {

// Commits one small put at a time until `stop`; gives each commit's latency in microseconds.
std::vector<double> writeUntil(kv::Store& store, const std::atomic<bool>& stop) {
  std::vector<double> us;
  for (int i = 0; !stop.load(); ++i) {
    const auto t = Clock::now();
    auto st = store.Update([&](kv::Tx& tx) -> kv::Status {
      auto b = tx.CreateRootBucketIfMissing("Writes");
      if (!b) return tidewren::twerrors::Fail(b.error());
      return b->Put("w" + std::to_string(i % 1000), std::string(200, 'w'));
    });
    if (!st) std::abort();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
  }
  std::sort(us.begin(), us.end());
  return us;
}

void report(const char* what, const std::vector<double>& us) {
  if (us.empty()) return;
  std::printf("%s: %zu commits, p50 %.0f us, p99 %.0f us, max %.0f us\n", what, us.size(), us[us.size() / 2],
              us[us.size() * 99 / 100], us.back());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : (std::filesystem::temp_directory_path() / "tw-bench-backup").string();
  const int records = argc > 2 ? std::atoi(argv[2]) : 200000;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto store = kv::Store::Open(dir + "/store.db", 0700, std::chrono::seconds(5));
  if (!store) return std::fprintf(stderr, "%s\n", store.error().Text().c_str()), 1;
  for (int from = 0; from < records; from += 10000) {
    auto st = (*store)->Update([&](kv::Tx& tx) -> kv::Status {
      auto b = tx.CreateRootBucketIfMissing("Period");
      if (!b) return tidewren::twerrors::Fail(b.error());
      for (int i = from; i < std::min(records, from + 10000); ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "%012d", i);
        if (auto put = b->Put(key, std::string(1024, 'p')); !put) return put;
      }
      return {};
    });
    if (!st) return 1;
  }
  std::printf("store: %d records, %.1f MiB\n", records, std::filesystem::file_size(dir + "/store.db") / 1048576.0);

  std::atomic<bool> stop{false};
  std::thread quiet([&] { std::this_thread::sleep_for(std::chrono::seconds(2)); stop = true; });
  report("writer alone (2 s)", writeUntil(**store, stop));
  quiet.join();

  stop = false;
  std::vector<double> during;
  std::thread writer([&] { during = writeUntil(**store, stop); });
  const auto t = Clock::now();
  auto bytes = WriteCopyFile(dir + "/backup.db", [&](int fd) { return (*store)->CopyTo(fd); });
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
  stop = true;
  writer.join();
  if (!bytes) return std::fprintf(stderr, "%s\n", bytes.error().Text().c_str()), 1;
  std::printf("backup: %.1f MiB in %.0f ms (synced)\n", *bytes / 1048576.0, ms);
  report("writer during the backup", during);

  // The same copy into /dev/null: what the snapshot read costs the writer, without the disk.
  stop = false;
  std::thread writer2([&] { during = writeUntil(**store, stop); });
  const int null = ::open("/dev/null", O_WRONLY);
  const auto t2 = Clock::now();
  if (!(*store)->CopyTo(null)) return 1;
  std::printf("copy into /dev/null: %.0f ms\n", std::chrono::duration<double, std::milli>(Clock::now() - t2).count());
  ::close(null);
  stop = true;
  writer2.join();
  report("writer during that copy", during);
  std::filesystem::remove_all(dir);
  return 0;
}
