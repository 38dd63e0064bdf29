// Backups on a schedule: their names, pruning, one run, and the scheduler's thread.
#include "backup/backup.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "database/drivers/bolt/db.h"
#include "unit/bolt/temp_dir.h"

namespace tidewren::backup {
namespace {

using namespace std::chrono_literals;
using bolt::testing::TempDir;

// The backup names in `dir`, sorted.
std::vector<std::string> Backups(const std::string& dir) {
  // Keeps a name on its pattern alone, without a look at the file type, so a directory with a
  // backup name is listed too. directory_iterator gives no fixed order, and the sort puts the
  // stamps in time order as well, since their digits run from year to second; back() is then the
  // newest.
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (IsBackupName(e.path().filename().string())) out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The temporary stream is closed at the end of the statement, so the file is on disk with its one
// byte when this returns.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
// function that returns one. A failed open therefore yields null, and a caller that goes on to use
// the store must assert on it first.
std::shared_ptr<database::Database> OpenStore(const std::string& path) {
  auto db = bolt::Init({"bolt", path});
  EXPECT_TRUE(db) << db.error().Text();
  return db ? *db : nullptr;
}

// A clock that moves one second on at each reading, from 2024-03-05T06:07:08Z.
std::function<std::chrono::system_clock::time_point()> Ticking() {
  // std::function copies its target, so the counter sits behind a shared_ptr: copies of the clock
  // go on counting together and do not start again at 0. It is atomic because a scheduler reads
  // the clock on its own thread.
  auto n = std::make_shared<std::atomic<int>>(0);
  return [n] { return std::chrono::system_clock::from_time_t(1709618828) + std::chrono::seconds(n->fetch_add(1)); };
}

// Waits (at most 10 s) until `done` holds.
template <class F>
bool Eventually(F done) {
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look after the deadline, for a condition that came true during the final sleep.
  return done();
}

TEST(BackupNames, SortableUtcStampsAndOnlyThem) {
  // The 999 ms are cut off, not rounded up: the stamp stays at second 08 and does not become 09.
  EXPECT_EQ(FileName(std::chrono::system_clock::from_time_t(1709618828) + 999ms), "tidewren-20240305T060708Z.db");
  EXPECT_TRUE(IsBackupName("tidewren-20240305T060708Z.db"));
  // Near misses, one flaw in each: a suffix, a leading dot with a temporary ending, a letter among
  // the digits, a dash for the T, no stamp, another prefix, no Z.
  for (const char* foreign : {"tidewren-20240305T060708Z.db.bak", ".tidewren-20240305T060708Z.db.42.tmp",
                              "tidewren-2024030xT060708Z.db", "tidewren-20240305-060708Z.db", "tidewren.db",
                              "other-20240305T060708Z.db", "tidewren-20240305T060708.db"}) {
    EXPECT_FALSE(IsBackupName(foreign)) << foreign;
  }
}

TEST(BackupPrune, KeepsTheNewestAndIgnoresForeignFiles) {
  TempDir dir;
  for (const char* name : {"tidewren-20240101T000000Z.db", "tidewren-20240301T000000Z.db", "tidewren-20231231T235959Z.db",
                           "tidewren-20240201T000000Z.db", "notes.txt", "tidewren-20200101T000000Z.db.bak",
                           ".tidewren-20200101T000000Z.db.7.tmp"}) {
    Touch(dir.File(name));
  }
  std::filesystem::create_directory(dir.File("tidewren-20190101T000000Z.db"));  // not a file: stays

  // Four regular files have backup names. Keeping two removes 20231231 and 20240101, whatever
  // order they were created in. The 2019 directory has the oldest name, yet it is neither removed
  // nor counted among the two kept.
  auto removed = Prune(dir.File(""), 2);
  ASSERT_TRUE(removed) << removed.error().Text();
  EXPECT_EQ(removed->size(), 2u);
  EXPECT_EQ(Backups(dir.File("")), (std::vector<std::string>{"tidewren-20190101T000000Z.db", "tidewren-20240201T000000Z.db",
                                                             "tidewren-20240301T000000Z.db"}));
  for (const char* kept : {"notes.txt", "tidewren-20200101T000000Z.db.bak", ".tidewren-20200101T000000Z.db.7.tmp"}) {
    EXPECT_TRUE(std::filesystem::exists(dir.File(kept))) << kept;
  }
  // Three matching names are left, but one is the directory, so a second run with the same limit
  // finds nothing to remove.
  auto again = Prune(dir.File(""), 2);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  // A directory that cannot be read is an error, not an empty list of removed files.
  EXPECT_FALSE(Prune(dir.File("missing"), 2));
}

TEST(BackupRun, WritesAStoreAndReportsFailuresAsLines) {
  TempDir dir;
  auto db = OpenStore(dir.File("store.db"));
  ASSERT_TRUE(db);
  std::filesystem::create_directory(dir.File("backups"));
  Options options;
  options.Dir = dir.File("backups");
  options.Keep = 3;
  // The time is passed in rather than read from a clock, which fixes the file name and lets the
  // second run below collide with the first.
  const auto at = std::chrono::system_clock::from_time_t(1709618828);

  auto made = RunOnce(*db, options, at);
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(made->Path, dir.File("backups/tidewren-20240305T060708Z.db"));
  EXPECT_EQ(made->Bytes, std::filesystem::file_size(made->Path));
  EXPECT_TRUE(OpenStore(made->Path)) << "the copy opens as a store";
  // rfind with position 0 matches at the start only, so this is a prefix check. It stops before
  // the elapsed time, which differs from run to run.
  EXPECT_EQ(Describe(made, 1h).rfind("backup: wrote " + made->Path + " (" + std::to_string(made->Bytes) + " bytes, ", 0), 0u)
      << Describe(made, 1h);

  // The same second again: the file exists, and the failure is one line.
  auto twice = RunOnce(*db, options, at);
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().Text().find("already exists"), std::string::npos);

  // The line break in the path ends up in the error text. Describe has to write it as a backslash
  // and an n, or one failure would spread over two log lines.
  options.Dir = dir.File("gone\nforged line");
  auto missing = RunOnce(*db, options, at);
  ASSERT_FALSE(missing);
  // 90 minutes are reported in seconds: 90 * 60 = 5400.
  const std::string line = Describe(missing, 90min);
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  EXPECT_EQ(line.rfind("backup failed: ", 0), 0u) << line;
  EXPECT_NE(line.find("gone\\nforged line"), std::string::npos) << line;
  EXPECT_NE(line.find("; next try in 5400s"), std::string::npos) << line;
}

// Only what the scheduler's checks need: repositories are never reached.
class NoCopies : public database::Database {
 public:
  repositories::ActivityRepository& Activities() override { std::abort(); }
  repositories::PeriodRepository& Periods() override { std::abort(); }
  repositories::UserSessionRepository& UserSessions() override { std::abort(); }
  repositories::UserRepository& Users() override { std::abort(); }
  repositories::TokenRepository& Tokens() override { std::abort(); }
  repositories::ImportRepository& Imports() override { std::abort(); }
  repositories::AccountRepository& Accounts() override { std::abort(); }
};

// A store whose copy runs until it is told to stop.
class EndlessCopies final : public NoCopies {
 public:
  bool CanWriteCopy() const override { return true; }
  // Looks at the flag about once a millisecond, and accepts a null flag. The 30 s limit turns a
  // Stop that fails to set the flag into a failed test instead of a hang, as it is well above the
  // 5 s the test allows.
  twerrors::Result<std::uint64_t> WriteCopy(const std::string&, const std::atomic<bool>* stop) override {
    copying = true;
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
      if (stop && stop->load()) return twerrors::Fault("stopped before it was complete");
      std::this_thread::sleep_for(1ms);
    }
    return twerrors::Fault("never told to stop");
  }
  // Set on the scheduler's thread and polled by the test, hence atomic.
  std::atomic<bool> copying{false};
};

TEST(BackupScheduler, StopEndsABackupBeingWritten) {
  TempDir dir;
  auto db = std::make_shared<EndlessCopies>();
  Options options;
  options.Dir = dir.File("");
  options.Interval = 10ms;
  Scheduler scheduler(db, options);
  // Stop must come while the copy is running; called earlier, it would merely end the wait before
  // the first backup.
  ASSERT_TRUE(Eventually([&] { return db->copying.load(); }));
  const auto began = std::chrono::steady_clock::now();
  scheduler.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_EQ(scheduler.Attempts(), 0u) << "an unfinished backup is neither a success nor a failure to count";
}

TEST(BackupStart, RefusesWhatCannotWorkAndMakesTheDirectory) {
  TempDir dir;
  auto db = OpenStore(dir.File("store.db"));
  ASSERT_TRUE(db);
  Options options;
  options.Interval = 1h;
  options.Keep = 1;

  options.Dir = dir.File("backups");
  auto other = Start(std::make_shared<NoCopies>(), options);
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().Text().find("PostgreSQL"), std::string::npos) << other.error().Text();
  // The store is refused before the directory is made, so a failed start leaves nothing behind.
  EXPECT_FALSE(std::filesystem::exists(options.Dir));

  options.Dir = dir.File("store.db");
  auto file = Start(db, options);
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().Text().find("is not a directory"), std::string::npos) << file.error().Text();

  // Only the last level of the path is created; a missing parent is an error.
  options.Dir = dir.File("missing/deeper");
  EXPECT_FALSE(Start(db, options));

  options.Dir = dir.File("backups");
  auto started = Start(db, options);
  ASSERT_TRUE(started) << started.error().Text();
  struct stat st{};
  ASSERT_EQ(::stat(options.Dir.c_str(), &st), 0);
  // The mask drops the file type bits. What remains must give access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  (*started)->Stop();
  EXPECT_EQ((*started)->Attempts(), 0u) << "the first backup waits one interval";
}

TEST(BackupScheduler, RunsEveryIntervalAndKeepsTheNewest) {
  TempDir dir;
  auto db = OpenStore(dir.File("store.db"));
  ASSERT_TRUE(db);
  std::filesystem::create_directory(dir.File("b"));
  Touch(dir.File("b/keep-me.txt"));
  Options options;
  options.Dir = dir.File("b");
  options.Interval = 20ms;
  options.Keep = 2;
  // Names have a resolution of one second, and runs 20 ms apart would collide on the real clock.
  // With this one each reading gives a new name.
  options.Now = Ticking();
  Scheduler scheduler(db, options);
  ASSERT_TRUE(Eventually([&] { return scheduler.Attempts() >= 4; }));
  scheduler.Stop();
  EXPECT_EQ(scheduler.Failures(), 0u);
  const auto kept = Backups(options.Dir);
  ASSERT_EQ(kept.size(), 2u);
  // The first attempt reads the clock at offset 0, so the last of n attempts has offset n - 1:
  // after 4 attempts the newest stamp ends in 060711Z. The count is stable here because Stop has
  // already returned.
  EXPECT_EQ(kept.back(), FileName(std::chrono::system_clock::from_time_t(1709618828) +
                                  std::chrono::seconds(scheduler.Attempts() - 1)));
  EXPECT_TRUE(std::filesystem::exists(dir.File("b/keep-me.txt")));
}

TEST(BackupScheduler, AFailedBackupIsTriedAgainAtTheNextInterval) {
  TempDir dir;
  auto db = OpenStore(dir.File("store.db"));
  ASSERT_TRUE(db);
  Options options;
  options.Dir = dir.File("later");  // not there yet
  options.Interval = 20ms;
  options.Keep = 5;
  options.Now = Ticking();
  // Built directly and not through Start, which would have created the directory.
  Scheduler scheduler(db, options);
  ASSERT_TRUE(Eventually([&] { return scheduler.Failures() >= 2; }));
  std::filesystem::create_directory(options.Dir);
  // Attempts include the failures, so being more than one ahead means at least two successes. Keep
  // is 5, so pruning leaves both in place for the count below.
  ASSERT_TRUE(Eventually([&] { return scheduler.Attempts() > scheduler.Failures() + 1; }));
  scheduler.Stop();
  EXPECT_GE(Backups(options.Dir).size(), 2u);
}

TEST(BackupScheduler, StopEndsTheWaitAtOnceFromAnyThread) {
  TempDir dir;
  auto db = OpenStore(dir.File("store.db"));
  ASSERT_TRUE(db);
  Options options;
  options.Dir = dir.File("");
  options.Interval = 1h;
  // Held by pointer so that the destructor runs inside the timed part. With an interval of one
  // hour, finishing within 5 s shows that Stop wakes the waiting thread.
  auto scheduler = std::make_unique<Scheduler>(db, options);
  const auto began = std::chrono::steady_clock::now();
  std::thread a([&] { scheduler->Stop(); });
  std::thread b([&] { scheduler->Stop(); });
  a.join();
  b.join();
  scheduler.reset();  // the destructor after Stop does nothing more
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
}

}  // namespace
}  // namespace tidewren::backup
