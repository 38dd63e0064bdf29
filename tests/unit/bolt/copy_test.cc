// Copies of the store: from a live store's snapshot while writes go on, from a stopped store's
// file, and the safe placing of the copy file.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <future>
#include <map>
#include <thread>

#include "database/drivers/bolt/copy_file.h"
#include "database/drivers/bolt/db.h"
#include "database/drivers/bolt/kv.h"
#include "temp_dir.h"

namespace tidewren::bolt {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

using Contents = std::map<std::string, std::map<std::string, std::string>>;  // bucket path -> key -> value

// Slash-separated paths of nested buckets. Read visits no others, so a test that fills a further
// bucket must list it here, or two stores differing in it would compare equal.
const std::vector<std::string> kBuckets = {"User", "Period", "_idx/Period/UserID/map", "Gone"};

// A failed open is recorded with EXPECT, which does not leave the caller, and yields null; the
// tests that open a copy therefore assert the pointer before dereferencing it.
std::shared_ptr<kv::Store> OpenAt(const std::string& path) {
  auto s = kv::Store::Open(path, 0700, 1s);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().Text());
  return s ? *s : nullptr;
}

// Every record of the buckets in kBuckets ("Gone" shows up only if present).
Contents Read(kv::Store& store) {
  Contents out;
  auto st = store.View([&](kv::Tx& tx) -> Status {
    for (const std::string& path : kBuckets) {
      std::optional<kv::Bucket> b;
      std::size_t from = 0;
      // Walks the path one part at a time. For _idx/Period/UserID/map the slashes at 4, 11 and 18
      // give _idx, Period, UserID and then map; after the last part `from` becomes npos, which
      // ends the loop.
      for (std::size_t slash = path.find('/'); from != std::string::npos; slash = path.find('/', from)) {
        const std::string part = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        auto next = b ? b->Nested(part) : tx.RootBucket(part);
        if (!next) return twerrors::Fail(next.error());
        b = *next;
        // A part that does not exist leaves b empty, so the path is skipped below and gets no
        // entry in the result.
        if (!b) break;
        from = slash == std::string::npos ? slash : slash + 1;
      }
      if (!b) continue;
      auto c = b->NewCursor();
      if (!c) return twerrors::Fail(c.error());
      // Creates the entry before the first record is read, so a bucket that exists but is empty
      // shows as an empty map and differs from a missing one.
      auto& bucket = out[path];
      for (auto e = c->First(); e && *e; e = c->Next()) bucket[std::string((*e)->Key)] = std::string((*e)->Value);
    }
    return {};
  });
  EXPECT_TRUE(st.has_value()) << st.error().Text();
  return out;
}

// Puts `n` records of `size` bytes into `bucket` (a path of nested buckets), in one write.
void Fill(kv::Store& store, const std::string& path, int n, std::size_t size, char fill = 'v') {
  auto st = store.Update([&](kv::Tx& tx) -> Status {
    std::optional<kv::Bucket> b;
    std::size_t from = 0;
    for (std::size_t slash = path.find('/');; slash = path.find('/', from)) {
      const std::string part = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
      auto next = b ? b->CreateNestedIfMissing(part) : tx.CreateRootBucketIfMissing(part);
      if (!next) return twerrors::Fail(next.error());
      b = *next;
      if (slash == std::string::npos) break;
      from = slash + 1;
    }
    for (int i = 0; i < n; ++i) {
      // The value is `size` fill characters plus the index: size 3 gives vvv0, vvv1, vvv2 under
      // key0, key1, key2. The keys repeat from call to call, so a second Fill of a bucket
      // overwrites its records.
      if (auto put = b->Put("key" + std::to_string(i), std::string(size, fill) + std::to_string(i)); !put) return put;
    }
    return {};
  });
  ASSERT_TRUE(st.has_value()) << st.error().Text();
}

std::uint64_t FileSize(const std::string& path) { return std::filesystem::file_size(path); }

std::string ReadFileText(const std::string& path) {
  std::ostringstream out;
  out << std::ifstream(path).rdbuf();
  return out.str();
}

// The names in a directory.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // directory_iterator promises no order, and the tests compare against sorted lists.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(StoreCopy, HoldsEveryRecordCompactedAndOpensAsAStore) {
  TempDir dir;
  const std::string source = dir.File("store.db"), copy = dir.File("copy.db");
  auto store = OpenAt(source);
  Fill(*store, "User", 50, 100);
  Fill(*store, "Period", 200, 2000);
  Fill(*store, "_idx/Period/UserID/map", 30, 10);
  // About 1 MB, against roughly 400 KB in Period, so that once these records are freed the live
  // data is well under half the source file.
  Fill(*store, "Gone", 500, 2000);
  // Emptied again: its pages are free in the source and not copied.
  ASSERT_TRUE(store->Update([](kv::Tx& tx) -> Status {
    auto gone = tx.RootBucket("Gone");
    if (!gone) return twerrors::Fail(gone.error());
    for (int i = 0; i < 500; ++i) {
      if (auto d = (*gone)->Delete("key" + std::to_string(i)); !d) return d;
    }
    return {};
  }));
  const Contents before = Read(*store);

  auto bytes = WriteCopyFile(copy, [&](int fd) { return store->CopyTo(fd); });
  ASSERT_TRUE(bytes.has_value()) << bytes.error().Text();
  EXPECT_EQ(*bytes, FileSize(copy));
  EXPECT_LT(*bytes, FileSize(source) / 2) << "the freed pages of the emptied bucket are not copied";
  EXPECT_EQ(std::filesystem::status(copy).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Taken while the copy is still closed, since an open store has a lock file beside it, as
  // store.db does here. Any further name would be a leftover of the copying.
  EXPECT_EQ(Names(dir.File("")), (std::vector<std::string>{"copy.db", "store.db", "store.db-lock"}));

  auto reopened = OpenAt(copy);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(Read(*reopened), before);
  // The copy is a store of its own: it takes writes, and the source does not see them.
  Fill(*reopened, "User", 1, 5, 'x');
  EXPECT_NE(Read(*reopened), Read(*store));
}

TEST(StoreCopy, AStopLeavesNothingBehind) {
  TempDir dir;
  auto store = OpenAt(dir.File("store.db"));
  Fill(*store, "Period", 200, 2000);
  for (bool stopAtOnce : {true, false}) {
    std::atomic<bool> stop{stopAtOnce};
    // The copy's producer sets the stop itself halfway, as the scheduler's Stop would.
    auto made = WriteCopyFile(dir.File("copy.db"), [&](int fd) {
      // Halfway means that 64 KiB are already in the file when the stop is set. CopyTo is handed
      // nothing but the descriptor, so it is WriteCopyFile, which gets the flag, that has to turn
      // the stop into the kCopyStopped error.
      if (!stopAtOnce) {
        const std::string part(64 << 10, 'x');
        if (::write(fd, part.data(), part.size()) < 0) return Status(twerrors::Fault("write"));
        stop = true;
      }
      return store->CopyTo(fd);
    }, &stop);
    ASSERT_FALSE(made.has_value()) << "stopped " << (stopAtOnce ? "at once" : "halfway");
    EXPECT_EQ(made.error().Text(), kCopyStopped);
    EXPECT_EQ(Names(dir.File("")), (std::vector<std::string>{"store.db", "store.db-lock"}));
  }
}

TEST(StoreCopy, IsOneSnapshotAndLeavesTheWriterFree) {
  TempDir dir;
  auto store = OpenAt(dir.File("store.db"));
  Fill(*store, "Period", 4000, 1000);  // far more than a pipe and the copy's buffers hold
  const Contents before = Read(*store);

  // The copy writes into a pipe nobody reads yet, so it holds its snapshot until drained.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // CopyTo blocks once the pipe is full, so it runs on its own thread. That thread closes the
  // write end afterwards, which gives the draining loop below its end of file; without it the last
  // read would wait for ever.
  auto copying = std::async(std::launch::async, [&] {
    auto st = store->CopyTo(fds[1]);
    ::close(fds[1]);
    return st;
  });
  // Polls for up to 10 seconds (1000 times 10 ms) until bytes are in the pipe, which shows that
  // the copy has started before the writes begin.
  for (int waiting = 0, queued = 0; queued == 0 && waiting < 1000; ++waiting) {
    ::ioctl(fds[0], FIONREAD, &queued);
    if (queued == 0) std::this_thread::sleep_for(10ms);
  }
  // Writes commit while the copy is stuck.
  auto writing = std::async(std::launch::async, [&] {
    // Overwrites the 4000 records that are being copied and adds a bucket the snapshot began
    // without, so a copy that picked up later state would differ from `before`.
    Fill(*store, "Period", 4000, 1000, 'w');
    Fill(*store, "User", 10, 10);
  });
  ASSERT_EQ(writing.wait_for(20s), std::future_status::ready) << "a write waited for the copy";
  // A zero wait only asks for the state: timeout means that CopyTo is still running, so the writes
  // above did commit during the copy.
  ASSERT_EQ(copying.wait_for(0s), std::future_status::timeout) << "the copy ended before it was read";

  const std::string copy = dir.File("copy.db");
  const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(out, 0);
  char buf[1 << 16];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) ASSERT_EQ(::write(out, buf, n), n);
  ::close(out);
  ::close(fds[0]);
  // Asked for only after the pipe is drained, since CopyTo cannot return while unread data blocks
  // it.
  auto copied = copying.get();
  ASSERT_TRUE(copied.has_value()) << copied.error().Text();

  auto reopened = OpenAt(copy);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(Read(*reopened), before) << "the copy holds the state its snapshot began with";
}

TEST(StoreCopy, OfAStoppedStoreFile) {
  TempDir dir;
  const std::string source = dir.File("store.db");
  Contents before;
  {
    auto store = OpenAt(source);
    Fill(*store, "User", 20, 50);
    Fill(*store, "_idx/Period/UserID/map", 5, 5);
    // Read while the store is open; leaving this block drops the test's pointer to it, so that
    // WriteCopyOfFile below works from the file and not from a live store.
    before = Read(*store);
  }
  auto bytes = WriteCopyOfFile(source, dir.File("copy.db"));
  ASSERT_TRUE(bytes.has_value()) << bytes.error().Text();
  auto reopened = OpenAt(dir.File("copy.db"));
  ASSERT_TRUE(reopened);
  EXPECT_EQ(Read(*reopened), before);

  auto missing = WriteCopyOfFile(dir.File("none.db"), dir.File("copy2.db"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().Text().find("none.db"), std::string::npos) << missing.error().Text();
  EXPECT_FALSE(std::filesystem::exists(dir.File("none.db"))) << "a missing store is not created";
  EXPECT_FALSE(std::filesystem::exists(dir.File("copy2.db")));
}

TEST(StoreCopy, RefusedTargetsAreErrorsAndLeaveNothingBehind) {
  TempDir dir;
  auto store = OpenAt(dir.File("store.db"));
  Fill(*store, "User", 3, 3);
  std::filesystem::create_directory(dir.File("locked"));
  // Read and execute without write: the directory can be entered, but no file can be created in
  // it.
  std::filesystem::permissions(dir.File("locked"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  std::filesystem::create_directory(dir.File("sub"));
  { std::ofstream(dir.File("sub/taken.db")) << "mine"; }
  const bool root = ::geteuid() == 0;  // root writes into any directory

  struct Case {
    std::string name, path, fault;
    std::function<Status(int)> copy;
  };
  // The same working copy serves the cases with a bad target, so their error must come from
  // placing the file; only the last case fails in the copy itself.
  const auto real = [&](int fd) { return store->CopyTo(fd); };
  const std::vector<Case> cases = {
      {"missing directory", dir.File("nowhere/copy.db"), "No such file or directory", real},
      {"existing file", dir.File("sub/taken.db"), "already exists", real},
      {"existing directory", dir.File("sub"), "already exists", real},
      {"parent is a file", dir.File("sub/taken.db/copy.db"), "Not a directory", real},
      {"directory not writable", dir.File("locked/copy.db"), "Permission denied", real},
      {"copy that fails", dir.File("sub/failed.db"), "disk on fire",
       [](int) -> Status { return twerrors::Fault("disk on fire"); }},
  };
  for (const Case& c : cases) {
    if (root && c.name == "directory not writable") continue;
    auto made = WriteCopyFile(c.path, c.copy);
    ASSERT_FALSE(made.has_value()) << c.name;
    EXPECT_NE(made.error().Text().find(c.fault), std::string::npos) << c.name << ": " << made.error().Text();
  }
  EXPECT_EQ(Names(dir.File("sub")), std::vector<std::string>{"taken.db"}) << "no temporary file stays";
  EXPECT_EQ(ReadFileText(dir.File("sub/taken.db")), "mine");
  std::filesystem::permissions(dir.File("locked"), std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace tidewren::bolt
