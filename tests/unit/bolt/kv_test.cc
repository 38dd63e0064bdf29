#include "database/drivers/bolt/kv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "temp_dir.h"

namespace tidewren::bolt::kv {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

std::shared_ptr<Store> OpenAt(const std::string& path) {
  auto s = Store::Open(path, 0700, 1s);
  // EXPECT and not ASSERT, because the function returns a value. A failed open is reported with
  // the store's own error text, and the caller gets null.
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().Text());
  return s ? *s : nullptr;
}

// The value under key in the root bucket, read in its own transaction; "<none>" when absent.
std::string Read(Store& s, std::string_view bucket, std::string_view key) {
  // A missing bucket and a missing key both leave this marker, while a key with an empty value
  // gives "".
  std::string out = "<none>";
  auto st = s.View([&](Tx& tx) -> Status {
    auto b = tx.RootBucket(bucket);
    if (!b) return twerrors::Fail(b.error());
    // Two layers: the outer result says whether the lookup worked, the inner optional whether the
    // bucket exists. Absence ends the transaction with success.
    if (!*b) return {};
    auto v = (*b)->Get(key);
    if (!v) return twerrors::Fail(v.error());
    // Put into a string of its own while the transaction is open, so the result does not depend on
    // it after View returns.
    if (*v) out = std::string(**v);
    return {};
  });
  EXPECT_TRUE(st.has_value());
  return out;
}

// Makes the root bucket on first use and puts the pair in the same transaction. The status is
// handed back unchecked, because some tests expect the write to be refused.
Status Write(Store& s, std::string_view bucket, std::string_view key, std::string_view value) {
  return s.Update([&](Tx& tx) -> Status {
    auto b = tx.CreateRootBucketIfMissing(bucket);
    if (!b) return twerrors::Fail(b.error());
    return b->Put(key, value);
  });
}

class KvTest : public ::testing::Test {
 protected:
  // Order matters here: path is made from dir, and members are destroyed in reverse, so the store
  // handle is released before the directory is removed.
  TempDir dir;
  std::string path = dir.File("store.db");
  std::shared_ptr<Store> store = OpenAt(path);
};

TEST(KvOpen, CreatesTheFileOwnerOnly) {
  TempDir dir;
  // The umask strips mode bits from new files. Under a umask of 077 a file created with 0777 would
  // also end up as 0700, and the check would prove nothing.
  const mode_t old = umask(0);
  auto s = Store::Open(dir.File("new.db"), 0700, 1s);
  // Restored before the first ASSERT, since a fatal failure leaves the test at once and the zero
  // umask would stay for the whole process.
  umask(old);
  ASSERT_TRUE(s.has_value());
  struct stat st {};
  ASSERT_EQ(stat(dir.File("new.db").c_str(), &st), 0);
  // st_mode also holds the file type; the mask leaves the nine permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(KvOpen, RefusesWhatIsNoStore) {
  TempDir dir;
  {
    std::FILE* f = std::fopen(dir.File("junk").c_str(), "w");
    // The file exists and is not empty, so the refusal has to come from its content.
    std::fputs(std::string(8192, 'j').c_str(), f);
    std::fclose(f);
  }
  EXPECT_FALSE(Store::Open(dir.File("junk"), 0700, 1s).has_value());
  EXPECT_FALSE(Store::Open(dir.File("missing-dir/x.db"), 0700, 1s).has_value());
}

// A store that has reached its map's end names that cause, and keeps what it had: the
// failed write rolls back and the store takes smaller writes again.
TEST(KvOpen, AFullMapIsNamedAsSuch) {
  TempDir dir;
  auto s = Store::Open(dir.File("small.db"), 0700, 1s, std::size_t{1} << 20);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  Store& store = **s;
  ASSERT_TRUE(Write(store, "b", "small", "kept").has_value());
  const std::string big(256 * 1024, 'x');
  Status st;
  for (int i = 0; i < 8 && st; ++i) st = Write(store, "b", "big" + std::to_string(i), big);
  ASSERT_FALSE(st.has_value()) << "a 1 MiB map took 2 MiB";
  EXPECT_FALSE(st.error().IsTW());
  EXPECT_NE(st.error().Text().find("the store's map is full"), std::string::npos) << st.error().Text();
  EXPECT_EQ(st.error().Text().find("Input/output error"), std::string::npos) << st.error().Text();
  EXPECT_EQ(Read(store, "b", "small"), "kept");
  EXPECT_TRUE(Write(store, "b", "small", "again").has_value());
  EXPECT_EQ(Read(store, "b", "small"), "again");
}

TEST(KvOpen, ReopeningKeepsDataAndBuckets) {
  TempDir dir;
  {
    // The inner scope drops this handle before the second open, so the data must come back from
    // the file.
    auto s = OpenAt(dir.File("s.db"));
    ASSERT_TRUE(Write(*s, "a", "k", "v").has_value());
    ASSERT_TRUE(s->Update([](Tx& tx) -> Status {
                   auto a = tx.RootBucket("a");
                   if (!a || !*a) return twerrors::Fault("no a");
                   auto n = (*a)->CreateNested("n");
                   if (!n) return twerrors::Fail(n.error());
                   return n->Put("deep", "1");
                 }).has_value());
  }
  auto s = OpenAt(dir.File("s.db"));
  // A read right after opening knows every bucket of the file.
  EXPECT_EQ(Read(*s, "a", "k"), "v");
  std::string deep;
  ASSERT_TRUE(s->View([&](Tx& tx) -> Status {
                 auto a = tx.RootBucket("a");
                 auto n = (*a)->Nested("n");
                 if (!n || !*n) return twerrors::Fault("no n");
                 deep = std::string((*n)->Get("deep")->value_or("<none>"));
                 return {};
               }).has_value());
  EXPECT_EQ(deep, "1");
}

TEST_F(KvTest, KeysAtTheEdges) {
  ASSERT_TRUE(Write(*store, "b", "k", "v").has_value());
  // A key of exactly kMaxKeySize bytes is still accepted; the limit is inclusive.
  const std::string longest(kMaxKeySize, 'k');
  ASSERT_TRUE(Write(*store, "b", longest, "max").has_value());
  EXPECT_EQ(Read(*store, "b", longest), "max");
  EXPECT_EQ(Read(*store, "b", ""), "<none>");
  // Looking up a key too long to be stored is plain absence and no error: Read also checks that
  // its View succeeded.
  EXPECT_EQ(Read(*store, "b", longest + "k"), "<none>");

  // The two bad keys fail in different ways. One byte too many gives a TW error with code 400, an
  // empty key gives an error that is not TW.
  auto tooLong = Write(*store, "b", longest + "k", "x");
  ASSERT_FALSE(tooLong.has_value());
  ASSERT_TRUE(tooLong.error().IsTW());
  EXPECT_EQ(tooLong.error().TW()->Code(), 400);

  auto empty = Write(*store, "b", "", "x");
  ASSERT_FALSE(empty.has_value());
  EXPECT_FALSE(empty.error().IsTW());

  // Empty values are values.
  ASSERT_TRUE(Write(*store, "b", "e", "").has_value());
  EXPECT_EQ(Read(*store, "b", "e"), "");

  // Deleting what is not there is no error.
  EXPECT_TRUE(store->Update([](Tx& tx) -> Status {
                     auto b = tx.RootBucket("b");
                     if (auto st = (*b)->Delete("missing"); !st) return st;
                     // Put refuses the empty key, yet Delete accepts it like any other key that is
                     // not there. The last call is the one real removal.
                     if (auto st = (*b)->Delete(""); !st) return st;
                     return (*b)->Delete("k");
                   }).has_value());
  EXPECT_EQ(Read(*store, "b", "k"), "<none>");
}

TEST_F(KvTest, FailedUpdateRollsEverythingBack) {
  ASSERT_TRUE(Write(*store, "b", "k", "old").has_value());
  // Held outside the callback so that the error coming out of Update can be compared with the one
  // that went in.
  const auto boom = twerrors::Error::Plain("boom");
  auto st = store->Update([&](Tx& tx) -> Status {
    auto b = tx.RootBucket("b");
    if (auto p = (*b)->Put("k", "new"); !p) return p;
    if (auto n = tx.CreateRootBucketIfMissing("fresh"); !n) return twerrors::Fail(n.error());
    // Both changes have succeeded by now; it is the returned error that makes Update discard them.
    return twerrors::Fail(boom);
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().SameAs(boom));
  EXPECT_EQ(Read(*store, "b", "k"), "old");
  // Starts as true, so the test fails if the callback does not run or does not set it.
  bool fresh = true;
  ASSERT_TRUE(store->Update([&](Tx& tx) -> Status {
                     auto b = tx.RootBucket("fresh");
                     fresh = b && b->has_value();
                     return {};
                   }).has_value());
  EXPECT_FALSE(fresh);
}

TEST_F(KvTest, ReadOnlyTransactionsRefuseWrites) {
  ASSERT_TRUE(Write(*store, "b", "k", "v").has_value());
  auto st = store->View([](Tx& tx) -> Status {
    EXPECT_FALSE(tx.Writable());
    EXPECT_FALSE(tx.CreateRootBucketIfMissing("x").has_value());
    auto b = tx.RootBucket("b");
    EXPECT_FALSE((*b)->Put("k", "w").has_value());
    EXPECT_FALSE((*b)->Delete("k").has_value());
    // The refusals stay with the calls that met them. The callback returns success, and View has
    // to succeed too.
    return {};
  });
  EXPECT_TRUE(st.has_value());
  EXPECT_EQ(Read(*store, "b", "k"), "v");
}

TEST_F(KvTest, NestedBuckets) {
  auto st = store->Update([](Tx& tx) -> Status {
    auto root = tx.CreateRootBucketIfMissing("r");
    EXPECT_TRUE(root.has_value());
    // CreateNested insists on a new bucket, whereas CreateNestedIfMissing accepts the one that is
    // there. The refused calls in this callback do not spoil the transaction: it returns success
    // and the commit must go through.
    auto a = root->CreateNested("a");
    EXPECT_TRUE(a.has_value());
    EXPECT_FALSE(root->CreateNested("a").has_value());            // exists
    EXPECT_TRUE(root->CreateNestedIfMissing("a").has_value());     // exists: fine
    EXPECT_TRUE(a->CreateNestedIfMissing("deep").has_value());
    EXPECT_TRUE(a->Put("k", "v").has_value());
    // A nested bucket name may be neither empty nor contain a slash.
    EXPECT_FALSE(root->CreateNested("bad/name").has_value());
    EXPECT_FALSE(root->CreateNested("").has_value());
    // A key is not a bucket, and a bucket is not a key.
    EXPECT_FALSE(a->Nested("k")->has_value());
    EXPECT_FALSE(root->Get("a")->has_value());
    return {};
  });
  ASSERT_TRUE(st.has_value());

  // Deleting takes the whole subtree; deleting again fails; it can be made anew.
  st = store->Update([](Tx& tx) -> Status {
    // Each callback looks its buckets up again from its own Tx; no handle is carried over from an
    // earlier transaction.
    auto root = tx.RootBucket("r");
    EXPECT_TRUE(root.has_value() && root->has_value());
    EXPECT_TRUE((*root)->DeleteNested("a").has_value());
    // The deletion shows at once within the same transaction, and the name is free again for
    // CreateNested below.
    EXPECT_FALSE((*root)->Nested("a")->has_value());
    EXPECT_FALSE((*root)->DeleteNested("a").has_value());
    auto again = (*root)->CreateNested("a");
    EXPECT_TRUE(again.has_value());
    // The bucket made anew must be empty. If deletion removed just the top bucket, the old key or
    // the old nested bucket would come back here.
    EXPECT_FALSE(again->Get("k")->has_value());
    EXPECT_FALSE(again->Nested("deep")->has_value());
    return {};
  });
  ASSERT_TRUE(st.has_value());
  // The same answers must hold for a reader after the commit, not just inside the transaction that
  // made the changes.
  st = store->View([](Tx& tx) -> Status {
    auto a = (*tx.RootBucket("r"))->Nested("a");
    EXPECT_TRUE(a.has_value() && a->has_value());
    EXPECT_FALSE((**a).Nested("deep")->has_value());
    EXPECT_FALSE(tx.RootBucket("nothing")->has_value());
    return {};
  });
  ASSERT_TRUE(st.has_value());
}

TEST_F(KvTest, DeleteInAnAbortedTransactionKeepsTheBucket) {
  ASSERT_TRUE(Write(*store, "keep", "k", "v").has_value());
  auto st = store->Update([](Tx& tx) -> Status {
    auto b = tx.CreateRootBucketIfMissing("parent");
    auto child = b->CreateNestedIfMissing("keep");
    if (auto p = child->Put("k", "v"); !p) return p;
    return {};
  });
  ASSERT_TRUE(st.has_value());
  st = store->Update([](Tx& tx) -> Status {
    auto b = tx.RootBucket("parent");
    // The deletion itself succeeds, then the fault below aborts the transaction. The bucket and
    // its key must still be there for whoever comes next.
    if (auto d = (*b)->DeleteNested("keep"); !d) return d;
    return twerrors::Fault("changed my mind");
  });
  ASSERT_FALSE(st.has_value());
  // Looked at first by a writer and then by a reader, since both have to find the bucket after the
  // abort.
  st = store->Update([](Tx& tx) -> Status {
    auto child = (*tx.RootBucket("parent"))->Nested("keep");
    EXPECT_TRUE(child.has_value() && child->has_value());
    if (child && *child) {
      EXPECT_EQ((*child)->Get("k")->value_or("<none>"), "v");
    }
    return {};
  });
  ASSERT_TRUE(st.has_value());
  st = store->View([](Tx& tx) -> Status {
    auto child = (*tx.RootBucket("parent"))->Nested("keep");
    EXPECT_TRUE(child.has_value() && child->has_value());
    return {};
  });
  ASSERT_TRUE(st.has_value());
}

TEST_F(KvTest, Cursor) {
  // The keys leave gaps, so a Seek can land between two of them. Each value is "v" plus its key,
  // which lets the last check tell the value from the key.
  for (const char* k : {"b", "d", "f"}) ASSERT_TRUE(Write(*store, "c", k, std::string("v") + k).has_value());
  auto st = store->View([](Tx& tx) -> Status {
    auto b = tx.RootBucket("c");
    auto c = (*b)->NewCursor();
    // Gives the end and an error different texts, so one comparison per step covers the position,
    // the end and a failure.
    auto key = [](const Result<std::optional<Entry>>& e) {
      return e && *e ? std::string((*e)->Key) : std::string(e ? "<end>" : "<error>");
    };
    EXPECT_EQ(key(c->First()), "b");
    EXPECT_EQ(key(c->Next()), "d");
    EXPECT_EQ(key(c->Next()), "f");
    // Running off an end is a position and not an error: the cursor then stands beyond the last
    // entry, and a step back returns that entry.
    EXPECT_EQ(key(c->Next()), "<end>");
    EXPECT_EQ(key(c->Prev()), "f");  // back from past the end
    // Seek stops at the first key equal to or after the one given: "c" is not stored and gives
    // "d", while "d" gives itself.
    EXPECT_EQ(key(c->Seek("c")), "d");
    EXPECT_EQ(key(c->Seek("d")), "d");
    EXPECT_EQ(key(c->Prev()), "b");
    EXPECT_EQ(key(c->Prev()), "<end>");
    EXPECT_EQ(key(c->Next()), "b");  // forward from before the start
    // Nothing is stored at or after "g", so the cursor ends beyond the last entry and Prev comes
    // back to "f".
    EXPECT_EQ(key(c->Seek("g")), "<end>");
    EXPECT_EQ(key(c->Prev()), "f");
    // The empty key cannot be stored but can be sought; it sorts before the other keys and so
    // finds the first entry.
    EXPECT_EQ(key(c->Seek("")), "b");
    // However long it is, a text made of "c" alone sorts after "b" and before "d".
    EXPECT_EQ(key(c->Seek(std::string(600, 'c'))), "d");
    auto v = c->Seek("f");
    EXPECT_EQ(v && *v ? std::string((*v)->Value) : "", "vf");
    return {};
  });
  ASSERT_TRUE(st.has_value());
}

TEST_F(KvTest, LongSeekStepsOverItsPrefix) {
  const std::string prefix(kMaxKeySize, 'p');
  ASSERT_TRUE(Write(*store, "c", prefix, "exact").has_value());
  ASSERT_TRUE(Write(*store, "c", "q", "after").has_value());
  auto st = store->View([&](Tx& tx) -> Status {
    auto c = (*tx.RootBucket("c"))->NewCursor();
    // The sought key is one byte longer than a stored key may be. A string sorts before its own
    // extensions, so the stored prefix comes before prefix + "z" and must be passed over. A Seek
    // that merely cut the key to the limit would stop at the prefix instead of "q".
    auto e = c->Seek(prefix + "z");
    EXPECT_TRUE(e && *e && (*e)->Key == "q");
    return {};
  });
  ASSERT_TRUE(st.has_value());
}

TEST_F(KvTest, ReadersSeeOneSnapshot) {
  ASSERT_TRUE(Write(*store, "b", "k", "before").has_value());
  auto st = store->View([&](Tx& tx) -> Status {
    // Joined inside the callback, so the commit surely lies between the start of this snapshot and
    // the Get below. Without the join, Get might run first and "before" would prove nothing.
    std::thread writer([&] { EXPECT_TRUE(Write(*store, "b", "k", "after").has_value()); });
    writer.join();
    EXPECT_EQ((*tx.RootBucket("b"))->Get("k")->value_or(""), "before");
    // A read nested in this one starts a snapshot of its own.
    EXPECT_EQ(Read(*store, "b", "k"), "after");
    return {};
  });
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(Read(*store, "b", "k"), "after");
}

TEST_F(KvTest, WriteInsideAWriteFailsInsteadOfWaiting) {
  auto st = store->Update([&](Tx&) -> Status {
    // The outer Update cannot end until this callback returns, so an inner write that waited for
    // it would wait forever. The outer transaction is unharmed and still succeeds.
    auto inner = Write(*store, "b", "k", "v");
    EXPECT_FALSE(inner.has_value());
    return {};
  });
  EXPECT_TRUE(st.has_value());
}

TEST_F(KvTest, ManyThreadsReadWhileOneWrites) {
  // Every read sees at least the last commit that finished before it began. (Reads that race
  // a commit may see it or not, in either order across threads; the store promises no more.)
  ASSERT_TRUE(Write(*store, "n", "count", "0").has_value());
  std::atomic<bool> done{false};
  std::atomic<int> committed{0};
  std::atomic<int> faults{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 8; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        // Loaded before the read, and the order matters. With a floor of 41 the read must give 41
        // or more; if the two lines were swapped, a commit between them could lift the floor above
        // a correct read.
        const int floor = committed.load();
        const int now = std::stoi(Read(*store, "n", "count"));
        if (now < floor) faults++;
      }
    });
  }
  for (int i = 1; i <= 200; ++i) {
    ASSERT_TRUE(Write(*store, "n", "count", std::to_string(i)).has_value());
    // Raised after Write has returned, so it does not name a number that is not yet in the store.
    committed = i;
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(Read(*store, "n", "count"), "200");
}

TEST(KvLifetime, ThreadsOutliveOrPrecedeTheStore) {
  TempDir dir;
  auto s = OpenAt(dir.File("s.db"));
  ASSERT_TRUE(Write(*s, "b", "k", "v").has_value());
  // A thread that read from a store ends after the store closed: its cached read
  // transaction went with the store.
  std::atomic<bool> read{false}, closed{false};
  // The two flags fix the order: the thread reads, the store is dropped, and then the thread ends.
  std::thread t([&] {
    EXPECT_EQ(Read(*s, "b", "k"), "v");
    read = true;
    while (!closed.load()) std::this_thread::yield();
  });
  while (!read.load()) std::this_thread::yield();
  // Drops the test's handle while the thread is still running. The flag is set afterwards, so the
  // thread cannot end before this.
  s.reset();
  closed = true;
  t.join();

  // The same thread reads a new store of the same file, and threads ending first give
  // their transactions back.
  s = OpenAt(dir.File("s.db"));
  EXPECT_EQ(Read(*s, "b", "k"), "v");
  // More threads than reader slots: each must give its slot back when it ends.
  for (int i = 0; i < 1100; ++i) std::thread([&] { EXPECT_EQ(Read(*s, "b", "k"), "v"); }).join();
  // The threads above ran one at a time, each joined before the next began, so only slots left
  // behind by finished threads could add up. Reading must still work after them.
  EXPECT_EQ(Read(*s, "b", "k"), "v");
}

}  // namespace
}  // namespace tidewren::bolt::kv
