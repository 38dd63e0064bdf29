// Writes that queue up while the committer is busy share one LMDB commit; each still gets
// its own result, and a failing or unchanged one leaves nothing behind.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "database/drivers/bolt/activity.h"
#include "database/drivers/bolt/kv.h"
#include "database/drivers/bolt/period.h"
#include "database/drivers/bolt/user.h"
#include "temp_dir.h"

namespace tidewren::bolt {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

std::string Read(kv::Store& s, std::string_view bucket, std::string_view key) {
  std::string out = "<none>";
  EXPECT_TRUE(s.View([&](kv::Tx& tx) -> Status {
                 auto b = tx.RootBucket(bucket);
                 if (!b) return twerrors::Fail(b.error());
                 if (!*b) return {};
                 if (auto v = (*b)->Get(key); v && *v) out = std::string(**v);
                 return {};
               }).has_value());
  return out;
}

// Holds the committer inside one write until `waiting` further writes are queued behind
// it, so that those run together in the batches after it. Release() lets it finish.
class Blocker {
 public:
  Blocker(kv::Store& store, std::size_t waiting) : store_(store), waiting_(waiting) {
    thread_ = std::thread([this] {
      EXPECT_TRUE(store_.Update([this](kv::Tx&) -> Status {
                          entered_.count_down();
                          release_.wait();
                          return {};
                        }).has_value());
    });
    entered_.wait();
  }
  // Waits until the writes are queued, then lets the held write finish.
  void Release() {
    while (store_.QueuedWrites() < waiting_) std::this_thread::yield();
    release_.count_down();
    thread_.join();
  }

 private:
  kv::Store& store_;
  const std::size_t waiting_;
  std::latch entered_{1}, release_{1};
  std::thread thread_;
};

class GroupCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = kv::Store::Open(dir.File("gc.db"), 0700, 1s);
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    store = *s;
    ASSERT_TRUE(store->Update([](kv::Tx& tx) -> Status {
                       auto b = tx.CreateRootBucketIfMissing("b");
                       if (!b) return twerrors::Fail(b.error());
                       return b->Put("count", "0");
                     }).has_value());
  }

  TempDir dir;
  std::shared_ptr<kv::Store> store;
};

TEST_F(GroupCommitTest, EachWriteOfABatchGetsItsOwnResult) {
  constexpr int kWriters = 30;
  const auto unchanged = twerrors::Error::Plain("unchanged");
  std::vector<twerrors::Error> own;
  for (int i = 0; i < kWriters; ++i) own.push_back(twerrors::Error::Plain("fail " + std::to_string(i)));

  const auto before = store->Commits();
  Blocker blocker(*store, kWriters);
  std::vector<Status> results(kWriters);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&, i] {
      results[i] = store->Update([&](kv::Tx& tx) -> Status {
        auto b = tx.RootBucket("b");
        if (!b || !*b) return twerrors::Fault("no bucket");
        // Every write counts up: a write that missed an earlier one would lose a count.
        const int count = std::stoi(std::string((*b)->Get("count")->value_or("x")));
        if (auto st = (*b)->Put("count", std::to_string(count + 1)); !st) return st;
        if (auto st = (*b)->Put("k" + std::to_string(i), "v"); !st) return st;
        // A bucket made by a write that fails must vanish with it.
        if (auto n = tx.CreateRootBucketIfMissing("made" + std::to_string(i)); !n) return twerrors::Fail(n.error());
        if (i % 3 == 0) return twerrors::Fail(own[i]);
        if (i % 3 == 1) return twerrors::Fail(unchanged);
        return {};
      });
    });
  }
  blocker.Release();
  for (auto& t : threads) t.join();

  // The queued writes shared commits: fewer batches than writes.
  const auto after = store->Commits();
  EXPECT_EQ(after.writes - before.writes, kWriters + 1u);
  EXPECT_LT(after.batches - before.batches, after.writes - before.writes);

  int kept = 0;
  for (int i = 0; i < kWriters; ++i) {
    SCOPED_TRACE(i);
    const std::string key = "k" + std::to_string(i);
    if (i % 3 == 2) {
      EXPECT_TRUE(results[i].has_value());
      EXPECT_EQ(Read(*store, "b", key), "v");
      ++kept;
      continue;
    }
    ASSERT_FALSE(results[i].has_value());
    EXPECT_TRUE(results[i].error().SameAs(i % 3 == 0 ? own[i] : unchanged)) << results[i].error().Text();
    EXPECT_EQ(Read(*store, "b", key), "<none>");
  }
  EXPECT_EQ(Read(*store, "b", "count"), std::to_string(kept));

  // Buckets: those of the kept writes are known to readers and writers, the others are gone.
  ASSERT_TRUE(store->Update([&](kv::Tx& tx) -> Status {
                       for (int i = 0; i < kWriters; ++i) {
                         auto b = tx.RootBucket("made" + std::to_string(i));
                         EXPECT_TRUE(b.has_value());
                         EXPECT_EQ(b->has_value(), i % 3 == 2) << i;
                       }
                       return {};
                     }).has_value());
  ASSERT_TRUE(store->View([&](kv::Tx& tx) -> Status {
                     for (int i = 2; i < kWriters; i += 3) {
                       auto b = tx.RootBucket("made" + std::to_string(i));
                       EXPECT_TRUE(b && *b) << i;
                     }
                     return {};
                   }).has_value());

}

// A write reads through the transaction it is given; a separate read or write started from
// inside it fails at once instead of seeing another state or waiting for itself. A write may
// run inside a read, and sees the latest state there.
TEST_F(GroupCommitTest, ReadsAndWritesInsideAWrite) {
  auto st = store->Update([&](kv::Tx& tx) -> Status {
    auto b = tx.RootBucket("b");
    if (auto p = (*b)->Put("inner", "mine"); !p) return p;
    EXPECT_EQ((*b)->Get("inner").value().value(), "mine");
    EXPECT_FALSE(store->View([](kv::Tx&) -> Status { return {}; }).has_value());
    EXPECT_FALSE(store->Update([](kv::Tx&) -> Status { return {}; }).has_value());
    return {};
  });
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(Read(*store, "b", "inner"), "mine");

  EXPECT_TRUE(store->View([&](kv::Tx& snapshot) -> Status {
                     EXPECT_FALSE(snapshot.Writable());
                     EXPECT_FALSE((*snapshot.RootBucket("b"))->Put("k", "v").has_value());
                     EXPECT_TRUE(store->Update([](kv::Tx& tx) { return (*tx.RootBucket("b"))->Put("inner", "later"); })
                                     .has_value());
                     // The snapshot keeps what it saw.
                     EXPECT_EQ((*snapshot.RootBucket("b"))->Get("inner").value().value(), "mine");
                     return {};
                   }).has_value());
  EXPECT_EQ(Read(*store, "b", "inner"), "later");
}

TEST_F(GroupCommitTest, AThrowingWriteRollsBackOnlyItself) {
  Blocker blocker(*store, 2);
  std::atomic<bool> caught{false};
  std::thread thrower([&] {
    try {
      (void)store->Update([](kv::Tx& tx) -> Status {
        (void)(*tx.RootBucket("b"))->Put("thrown", "v");
        throw std::runtime_error("boom");
      });
    } catch (const std::runtime_error&) {
      caught = true;
    }
  });
  while (store->QueuedWrites() < 1) std::this_thread::yield();
  std::thread writer([&] {
    EXPECT_TRUE(store->Update([](kv::Tx& tx) { return (*tx.RootBucket("b"))->Put("after", "v"); }).has_value());
  });
  blocker.Release();
  thrower.join();
  writer.join();
  EXPECT_TRUE(caught.load());
  EXPECT_EQ(Read(*store, "b", "thrown"), "<none>");
  EXPECT_EQ(Read(*store, "b", "after"), "v");
}

// The repositories over a batching store: results and stored state are those of the same
// writes one after the other.
class GroupCommitRepoTest : public GroupCommitTest {
 protected:
  void SetUp() override {
    GroupCommitTest::SetUp();
    users = std::move(newUserRepository(store).value());
    periods = std::move(newPeriodRepository(store).value());
    activities = std::move(newActivityRepository(store).value());
  }

  static models::Period Period(std::string id) {
    models::Period p;
    p.ID = std::move(id);
    p.UserID = "u1";
    p.Name = "period";
    p.Tags = std::vector<std::string>{};
    p.Goals = std::vector<models::PeriodGoal>{{"G1", "X", 1, std::nullopt}};
    p.Logs = std::vector<models::PeriodLog>{};
    return p;
  }

  std::unique_ptr<userRepository> users;
  std::unique_ptr<periodRepository> periods;
  std::unique_ptr<activityRepository> activities;
};

TEST_F(GroupCommitRepoTest, ConcurrentUpdatesSomeFailingOrUnchanged) {
  ASSERT_TRUE(periods->Insert(Period("P1")).has_value());
  constexpr int kWriters = 40;
  // Only the writes with something to store queue for the writer: the changes (case 0) and
  // the registrations; a failing or unchanged update ends before it.
  Blocker blocker(*store, kWriters / 2);
  std::vector<Result<models::Period>> results(kWriters, twerrors::Fail(twerrors::Error::Plain("not run")));
  std::vector<Result<bool>> registered(kWriters, false);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&, i] {
      const std::string tag = "t" + std::to_string(i);
      models::PeriodUpdate add, bad;
      add.AddTag = tag;
      bad.RemoveLog = "nope";
      switch (i % 4) {
        case 0:  // changes the period
          results[i] = periods->Update(Period("P1"), {add});
          break;
        case 1:  // changes it, then fails: nothing of it is stored
          results[i] = periods->Update(Period("P1"), {add, bad});
          break;
        case 2:  // changes nothing
          results[i] = periods->Update(Period("P1"), {});
          break;
        default:  // only the first registration of a name wins
          registered[i] = users->SaveIfAbsent({"same", "same", tag});
          results[i] = periods->FindID("P1");
          break;
      }
    });
  }
  blocker.Release();
  for (auto& t : threads) t.join();

  auto stored = periods->FindID("P1");
  ASSERT_TRUE(stored.has_value());
  int wins = 0;
  for (int i = 0; i < kWriters; ++i) {
    SCOPED_TRACE(i);
    const std::string tag = "t" + std::to_string(i);
    const bool tagStored = std::count(stored->Tags->begin(), stored->Tags->end(), tag) == 1;
    switch (i % 4) {
      case 0:
        ASSERT_TRUE(results[i].has_value());
        EXPECT_EQ(std::count(results[i]->Tags->begin(), results[i]->Tags->end(), tag), 1);
        EXPECT_TRUE(tagStored);
        break;
      case 1:
        ASSERT_FALSE(results[i].has_value());
        ASSERT_TRUE(results[i].error().IsTW());
        EXPECT_EQ(results[i].error().TW()->Code(), 404);
        EXPECT_FALSE(tagStored);
        break;
      case 2:
        EXPECT_TRUE(results[i].has_value());
        break;
      default:
        ASSERT_TRUE(registered[i].has_value());
        if (*registered[i]) {
          ++wins;
          EXPECT_EQ(users->FindID("same")->Hash, tag);
        }
        break;
    }
  }
  EXPECT_EQ(wins, 1);
  EXPECT_EQ(stored->Tags->size(), static_cast<std::size_t>((kWriters + 3) / 4));
}

// A change is worked out on the caller's thread from a snapshot while the writer is busy with
// another write; the writer then only stores it.
TEST_F(GroupCommitRepoTest, AChangeIsWorkedOutWhileTheWriterIsBusy) {
  ASSERT_TRUE(periods->Insert(Period("P1")).has_value());
  std::atomic<bool> workedOut{false};
  Blocker blocker(*store, 1);
  std::thread update([&] {
    auto r = periods->Update("P1", [&](models::Period& p, repositories::Reads&) -> Result<bool> {
      p.Name = "changed";
      workedOut = true;
      return true;
    });
    EXPECT_TRUE(r.has_value());
  });
  while (!workedOut.load()) std::this_thread::yield();
  blocker.Release();  // only now can anything be stored
  update.join();
  EXPECT_EQ(periods->FindID("P1")->Name, "changed");
}

}  // namespace
}  // namespace tidewren::bolt
