#include "database/drivers/bolt/idx.h"

#include <gtest/gtest.h>

#include <map>

#include "database/drivers/bolt/errors.h"
#include "database/drivers/bolt/prepared.h"
#include "recordcodec/codec.h"
#include "temp_dir.h"
#include "twerrors/try.h"
#include "unit/recordcodec/msgpack_bytes.h"

namespace tidewren::bolt {
namespace {

using namespace std::chrono_literals;
using recordcodec::testing::Hex;
using testing::TempDir;
using recordcodec::testing::ToHex;
using Ids = std::vector<std::string>;

// Every entry of one sub-bucket of the index, as hex values by key.
using Dump = std::map<std::string, std::string>;

class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = kv::Store::Open(dir.File("idx.db"), 0700, 1s);
    ASSERT_TRUE(s.has_value());
    store = *s;
    auto i = newIndex(*store, {"_idx", "Model", "Field"});
    ASSERT_TRUE(i.has_value());
    idx = *i;
  }

  // Replaces the whole list of values of one record; an empty list takes the record out of the
  // index. An error returned from the lambda rolls the write back, which the tests of refused
  // changes rely on.
  Status Set(std::string_view id, const Ids& values) {
    return store->Update([&](kv::Tx& tx) -> Status {
      auto itx = idx.WithTx(tx);
      if (!itx) return twerrors::Fail(itx.error());
      return itx->Set(id, values);
    });
  }

  // Runs one read of the index bound to a read transaction.
  Ids Read(const std::function<Result<Ids>(const indexTx&)>& fn) {
    Ids out;
    auto st = store->View([&](kv::Tx& tx) -> Status {
      auto itx = idx.WithTx(tx);
      if (!itx) return twerrors::Fail(itx.error());
      auto r = fn(*itx);
      if (!r) return twerrors::Fail(r.error());
      out = *r;
      return {};
    });
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().Text());
    return out;
  }
  Ids Get(std::string_view v) { return Read([&](const indexTx& t) { return t.Get(v); }); }
  Ids Reverse(std::string_view id) { return Read([&](const indexTx& t) { return t.Reverse(id); }); }

  Dump DumpOf(std::string_view sub) { return DumpOf(idx, sub); }
  Dump DumpOf(const bolt::index& of, std::string_view sub) {
    Dump out;
    auto st = store->View([&](kv::Tx& tx) -> Status {
      auto b = of.buckets(tx);
      if (!b) return twerrors::Fail(b.error());
      auto c = (sub == "map" ? b->first : b->second).NewCursor();
      for (auto e = c->First(); e && *e; e = c->Next()) out[std::string((*e)->Key)] = ToHex((*e)->Value);
      return {};
    });
    EXPECT_TRUE(st.has_value());
    return out;
  }

  TempDir dir;
  std::shared_ptr<kv::Store> store;
  bolt::index idx;
};

TEST_F(IndexTest, SetWithoutValuesOnAnUnknownRecordWritesNothing) {
  EXPECT_TRUE(Set("r1", {}).has_value());
  EXPECT_TRUE(DumpOf("map").empty());
  EXPECT_TRUE(DumpOf("rev").empty());
}

TEST_F(IndexTest, ByteFormsOfBothEntries) {
  ASSERT_TRUE(Set("A1", {"u1"}).has_value());
  ASSERT_TRUE(Set("A2", {"u1"}).has_value());
  // Ids stand in the order they were set, 41 31 for A1 before 41 32 for A2. Ids and values carry
  // different prefixes, c4 02 against a2, so encoding one like the other would change the stored
  // form.
  EXPECT_EQ(DumpOf("map"), (Dump{{"u1", "92 c4 02 41 31 c4 02 41 32"}}));
  EXPECT_EQ(DumpOf("rev"), (Dump{{"A1", "91 a2 75 31"}, {"A2", "91 a2 75 31"}}));
}

TEST_F(IndexTest, SettingTheSameValueAgainKeepsOneEntry) {
  ASSERT_TRUE(Set("r1", {"u1"}).has_value());
  ASSERT_TRUE(Set("r1", {"u1"}).has_value());
  EXPECT_EQ(Get("u1"), Ids{"r1"});
  EXPECT_EQ(Reverse("r1"), Ids{"u1"});
}

TEST_F(IndexTest, MovingToAnotherValue) {
  ASSERT_TRUE(Set("r1", {"u1"}).has_value());
  ASSERT_TRUE(Set("r2", {"u2"}).has_value());
  ASSERT_TRUE(Set("r1", {"u2"}).has_value());
  // u1 lost its only ID, so its key is gone; r1 joins u2 at the end.
  EXPECT_EQ(DumpOf("map").count("u1"), 0u);
  EXPECT_EQ(Get("u2"), (Ids{"r2", "r1"}));
}

// With y in the middle, a kept value that was removed and added again would show: Get would give
// x, z, y.
TEST_F(IndexTest, AKeptValueKeepsItsPlace) {
  for (const char* id : {"x", "y", "z"}) ASSERT_TRUE(Set(id, {"u"}).has_value());
  ASSERT_TRUE(Set("y", {"u", "v"}).has_value());
  EXPECT_EQ(Get("u"), (Ids{"x", "y", "z"}));
  EXPECT_EQ(Get("v"), Ids{"y"});
  ASSERT_TRUE(Set("y", {"v"}).has_value());
  EXPECT_EQ(Get("u"), (Ids{"x", "z"}));
  EXPECT_EQ(Reverse("y"), Ids{"v"});
}

TEST_F(IndexTest, DuplicateValuesChangeNothing) {
  ASSERT_TRUE(Set("r1", {"old"}).has_value());
  // Both sides are saved first, to show that neither the removal of `old` nor an entry for a or b
  // survives the refusal.
  const Dump map = DumpOf("map"), rev = DumpOf("rev");
  auto st = Set("r1", {"a", "b", "a"});
  ASSERT_FALSE(st.has_value());
  EXPECT_FALSE(st.error().IsTW());
  EXPECT_EQ(st.error().Text(), "Duplicate value for index: a");
  EXPECT_EQ(DumpOf("map"), map);
  EXPECT_EQ(DumpOf("rev"), rev);
}

TEST_F(IndexTest, EmptyValuesLiveOnlyInTheReverseEntry) {
  ASSERT_TRUE(Set("r1", {""}).has_value());
  EXPECT_TRUE(DumpOf("map").empty());
  EXPECT_EQ(Reverse("r1"), Ids{""});
  EXPECT_TRUE(Get("").empty());
  ASSERT_TRUE(Set("r1", {}).has_value());
  EXPECT_TRUE(DumpOf("rev").empty());
}

TEST_F(IndexTest, RemovingTheRecordClearsBothSides) {
  ASSERT_TRUE(Set("r1", {"a", "b"}).has_value());
  ASSERT_TRUE(Set("r2", {"a"}).has_value());
  ASSERT_TRUE(Set("r1", {}).has_value());
  // a keeps r2, the id left after r1 went; b had only r1, so its key is gone.
  EXPECT_EQ(DumpOf("map"), (Dump{{"a", "91 c4 02 72 32"}}));
  EXPECT_EQ(DumpOf("rev"), (Dump{{"r2", "91 a1 61"}}));
  EXPECT_TRUE(Get("nobody").empty());
  EXPECT_TRUE(Reverse("nothing").empty());
}

TEST_F(IndexTest, AMissingForwardEntryIsReportedAndRolledBack) {
  ASSERT_TRUE(Set("r1", {"a"}).has_value());
  // Damage the index: drop the forward entry behind its back.
  ASSERT_TRUE(store->Update([&](kv::Tx& tx) -> Status { return idx.buckets(tx)->first.Delete("a"); }).has_value());
  auto st = Set("r1", {"b"});
  ASSERT_FALSE(st.has_value());
  // The reverse entry still names a as the old value of r1, but there is no forward entry to take
  // r1 from. The error undoes the write, so r1 keeps a and b gets nothing.
  EXPECT_EQ(st.error().Text(), "oldValue expected, but not found. itx probably corrupt");
  EXPECT_EQ(Reverse("r1"), Ids{"a"});
  EXPECT_TRUE(Get("b").empty());
}

TEST_F(IndexTest, RangeReads) {
  ASSERT_TRUE(Set("ra", {"a"}).has_value());
  ASSERT_TRUE(Set("rb", {"b"}).has_value());
  ASSERT_TRUE(Set("rb2", {"b"}).has_value());
  ASSERT_TRUE(Set("rc", {"c"}).has_value());
  ASSERT_TRUE(Set("re", {"e"}).has_value());
  EXPECT_EQ(Read([](const indexTx& t) { return t.Between("b", "d"); }), (Ids{"rb", "rb2", "rc"}));
  // Both ends count: c is included as the upper bound here, as b is as the lower.
  EXPECT_EQ(Read([](const indexTx& t) { return t.Between("b", "c"); }), (Ids{"rb", "rb2", "rc"}));
  EXPECT_TRUE(Read([](const indexTx& t) { return t.Between("f", "z"); }).empty());
  // Before gives the ids of the nearest lower key only, so ra under a is left out; the bound
  // itself does not count.
  EXPECT_EQ(Read([](const indexTx& t) { return t.Before("c"); }), (Ids{"rb", "rb2"}));
  EXPECT_EQ(Read([](const indexTx& t) { return t.Before("z"); }), Ids{"re"});
  EXPECT_TRUE(Read([](const indexTx& t) { return t.Before("a"); }).empty());
}

TEST_F(IndexTest, ResetEmptiesAndCreationKeepsEntries) {
  ASSERT_TRUE(Set("r1", {"a"}).has_value());
  // Making the same index again leaves its entries alone.
  ASSERT_TRUE(newIndex(*store, {"_idx", "Model", "Field"}).has_value());
  EXPECT_EQ(Get("a"), Ids{"r1"});
  ASSERT_TRUE(store->Update([&](kv::Tx& tx) { return idx.Reset(tx); }).has_value());
  EXPECT_TRUE(DumpOf("map").empty());
  EXPECT_TRUE(DumpOf("rev").empty());
  // Needs both sides cleared by Reset: a reverse entry left behind would name a, which has no
  // forward entry any more, and Set would fail as it does for a missing forward entry.
  ASSERT_TRUE(Set("r1", {"b"}).has_value());
  EXPECT_EQ(Get("b"), Ids{"r1"});
}

TEST_F(IndexTest, LongValuesAreRefusedCleanly) {
  // Values are keys in the forward sub-bucket, and 600 bytes exceed LMDB's default limit of 511
  // for a key.
  auto st = Set("r1", {std::string(600, 'v')});
  ASSERT_FALSE(st.has_value());
  ASSERT_TRUE(st.error().IsTW());
  EXPECT_EQ(st.error().TW()->Code(), 400);
  EXPECT_TRUE(DumpOf("rev").empty());
  EXPECT_TRUE(Get(std::string(600, 'v')).empty());
}

// ---- batches prepared outside the writer ----

using Batch = std::vector<std::pair<std::string, Ids>>;

class IndexBatchTest : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    auto i = newIndex(*store, {"_idx", "Model", "Other"});
    ASSERT_TRUE(i.has_value());
    other = *i;
  }

  static std::vector<indexRecord> Records(const Batch& batch) {
    std::vector<indexRecord> out;
    for (const auto& [id, values] : batch) out.push_back({id, values});
    return out;
  }

  // Prepares the batch on a snapshot of `of`, runs `meanwhile` (on the snapshot's thread,
  // before the commit), then commits what was prepared.
  Status PrepareThenCommit(const bolt::index& of, const Batch& batch, const std::function<void()>& meanwhile = {}) {
    const std::vector<indexRecord> records = Records(batch);
    return store->View([&](kv::Tx& snapshot) -> Status {
      TW_ASSIGN(const indexTx itx, of.WithTx(snapshot));
      TW_ASSIGN(indexRewrite rewrite, itx.PrepareAll(records));
      preparedWrite write;
      write.Rewrite(of, std::move(rewrite));
      if (meanwhile) meanwhile();
      return store->Update([&](kv::Tx& tx) { return write.Commit(tx); });
    });
  }

  bolt::index other;
};

// A batch leaves both sides of the index byte for byte as the same Sets one after the other
// would, whatever the records carried before.
TEST_F(IndexBatchTest, ABatchStoresWhatItsSetsInTurnWould) {
  struct Case {
    const char* name;
    Batch before, batch;
  } cases[] = {
      {"new records join lists in batch order", {{"r0", {"u"}}}, {{"b", {"u"}}, {"a", {"u"}}, {"c", {"v"}}, {"d", {"u"}}}},
      {"several and empty values", {}, {{"p", {"x", "y"}}, {"q", {"y", ""}}, {"s", {""}}}},
      {"records moved, kept and removed",
       {{"r1", {"u"}}, {"r2", {"u"}}, {"r3", {"u", "v"}}, {"r4", {"v"}}},
       {{"r1", {}}, {"r3", {"v"}}, {"n", {"u"}}, {"r2", {"w"}}, {"r4", {"v"}}, {"gone", {}}}},
      {"a list emptied", {{"r1", {"u"}}, {"r2", {"u"}}}, {{"r2", {}}, {"r1", {}}}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    for (const auto* of : {&idx, &other}) ASSERT_TRUE(store->Update([&](kv::Tx& tx) { return of->Reset(tx); }));
    for (const auto& [id, values] : tc.before) {
      ASSERT_TRUE(Set(id, values).has_value());
      ASSERT_TRUE(store->Update([&](kv::Tx& tx) -> Status {
        TW_ASSIGN(const indexTx itx, other.WithTx(tx));
        return itx.Set(id, values);
      }));
    }
    for (const auto& [id, values] : tc.batch) ASSERT_TRUE(Set(id, values).has_value());
    auto st = PrepareThenCommit(other, tc.batch);
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    EXPECT_EQ(DumpOf(other, "map"), DumpOf(idx, "map"));
    EXPECT_EQ(DumpOf(other, "rev"), DumpOf(idx, "rev"));
  }
}

TEST_F(IndexBatchTest, ARepeatedValueOrRecordFailsTheBatchWhole) {
  ASSERT_TRUE(Set("r1", {"old"}).has_value());
  const Dump map = DumpOf("map"), rev = DumpOf("rev");
  for (const auto& [batch, text] : {std::pair{Batch{{"n1", {"u"}}, {"r1", {"a", "b", "a"}}}, "Duplicate value for index: a"},
                                    std::pair{Batch{{"n1", {"u"}}, {"n1", {"v"}}}, "index: record n1 given twice"}}) {
    SCOPED_TRACE(text);
    auto st = PrepareThenCommit(idx, batch);
    ASSERT_FALSE(st.has_value());
    EXPECT_FALSE(st.error().IsTW());
    EXPECT_EQ(st.error().Text(), text);
    EXPECT_EQ(DumpOf("map"), map);
    EXPECT_EQ(DumpOf("rev"), rev);
  }
}

// A write that changes an entry the batch read, between its preparation and its commit, makes
// the commit a conflict that writes nothing; a write elsewhere in the index does not.
TEST_F(IndexBatchTest, AnEntryChangedAfterPreparationIsAConflict) {
  struct Case {
    const char* name;
    std::string id;
    Ids values;
    bool conflicts;
  } cases[] = {
      {"another record joins the same list", "x", {"u"}, true},
      {"a record of the batch is indexed meanwhile", "b", {"w"}, true},
      {"a record of the batch that leaves a list", "r1", {"u", "w"}, true},
      {"another list", "y", {"w"}, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ASSERT_TRUE(store->Update([&](kv::Tx& tx) { return idx.Reset(tx); }));
    ASSERT_TRUE(Set("r1", {"u"}).has_value());
    auto st = PrepareThenCommit(idx, {{"a", {"u"}}, {"b", {"u"}}, {"r1", {"v"}}},
                                [&] { ASSERT_TRUE(Set(tc.id, tc.values).has_value()); });
    if (!tc.conflicts) {
      ASSERT_TRUE(st.has_value()) << st.error().Text();
      EXPECT_EQ(Get("u"), (Ids{"a", "b"}));
      continue;
    }
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().SameAs(errConflict));
    EXPECT_TRUE(Reverse("a").empty());
    EXPECT_EQ(Reverse("r1"), tc.id == "r1" ? tc.values : Ids{"u"});
  }
}

TEST(IndexDeathTest, NoBucketsAborts) {
  TempDir dir;
  auto s = kv::Store::Open(dir.File("x.db"), 0700, 1s);
  ASSERT_TRUE(s.has_value());
  // EXPECT_DEATH runs the call in a child process, so the abort does not end the test run.
  EXPECT_DEATH((void)newIndex(**s, {}), "no buckets");
}

}  // namespace
}  // namespace tidewren::bolt
