// A change of a period's logs alone (PeriodService::UpdateLogs) against the general way
// (PeriodService::Update): for each kind of update list, two periods that differ only in
// their ID, one changed each way, must store the same bytes and give the same period, scores
// and errors; and a record in another form than the encoder's goes the general way.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "chrono/time.h"
#include "recordcodec/codec.h"
#include "recordcodec/stored_logs.h"
#include "services/period.h"
#include "twerrors/try.h"
#include "unit/repositories/backend.h"

namespace tidewren::services {
namespace {

using models::PeriodLog;
using models::PeriodUpdate;

chrono::Time T(const char* text) { return *chrono::ParseRFC3339(text); }

PeriodUpdate Add(std::string goal, std::string sub, const char* date, std::string subGoal = "") {
  PeriodLog log;
  log.GoalID = std::move(goal);
  log.SubActivityID = std::move(sub);
  log.SubGoalID = std::move(subGoal);
  log.Date = T(date);
  log.Amount = 3;
  log.Description = "added";
  return PeriodUpdate{.AddLog = log};
}
PeriodUpdate Remove(std::string id) { return PeriodUpdate{.RemoveLog = std::move(id)}; }

// 600 stored logs of two goals over many days, in every form a stored field takes: times
// before 1970, past 2106, with and without nanoseconds, the zero time; descriptions of 0, 40,
// 300 and 70,000 bytes; scores absent, with and without a sub-goal multiplier; two logs
// sharing the ID "dup".
models::Period ManyLogs(std::string id) {
  models::Period p;
  p.ID = std::move(id);
  p.UserID = "ann";
  p.Name = "spring";
  p.From = T("2020-01-01T00:00:00Z");
  p.To = T("2020-12-31T00:00:00Z");
  p.Tags = std::vector<std::string>{"a", "b"};
  p.Goals = std::vector<models::PeriodGoal>{{"G1", "A1", 5, std::vector<models::PeriodSubGoal>{{"SG1", "double", 2}}},
                                            {"G2", "A2", 1, std::vector<models::PeriodSubGoal>{}}};
  p.Logs.emplace();
  const char* dates[] = {"2020-03-01T10:00:00Z", "1950-06-01T00:00:00.5Z", "2200-01-01T00:00:00.000000001Z",
                         "2020-03-02T23:59:59.999Z", "0001-01-01T00:00:00Z"};
  for (int i = 0; i < 600; ++i) {
    PeriodLog log;
    log.ID = i == 7 || i == 300 ? "dup" : "PL" + std::to_string(100000000000 + i);
    log.GoalID = i % 3 == 0 ? "G2" : "G1";
    log.SubActivityID = "S1";
    log.SubGoalID = i % 5 == 0 && log.GoalID == "G1" ? "SG1" : "";
    log.Date = i % 50 == 0 ? T(dates[(i / 50) % 5]) : chrono::Time(1583020800 + 3600 * (i % 200), 0);
    log.SubmitTime = chrono::Time(1588291200 + i, i % 2 ? 123 : 0);
    log.Amount = i;
    log.Description = i % 97 == 0 ? std::string(70000, 'x') : i % 13 == 0 ? std::string(300, 'y') : std::string(i % 41, 'z');
    if (i % 4 != 1) {
      models::Score s;
      s.ActivityScore = 2.5;
      s.Amount = i;
      if (!log.SubGoalID.empty()) s.SubGoalMultiplier = 2;
      s.DailyBonus = i % 7 == 0 ? 10 : 0;
      s.Calc();
      log.Score = s;
    }
    p.Logs->push_back(std::move(log));
  }
  return p;
}

class PeriodLogsTest : public repotest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (GetParam() != "bolt" && !std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())
                                     .starts_with("OtherStoresGiveNone")) {
      GTEST_SKIP() << "the embedded store alone changes logs apart";
    }
    service = std::make_unique<PeriodService>(db, [] { return chrono::Time(1600000000, 5); });
    ASSERT_TRUE(db->Activities().Insert({"A1", "ann", "run", "", 10, std::vector<models::SubActivity>{{"S1", "", "km", 2.5}}}));
    ASSERT_TRUE(db->Activities().Insert({"A2", "ann", "swim", "", 0, std::vector<models::SubActivity>{{"S1", "", "m", 0.5}}}));
    ASSERT_TRUE(db->Periods().Insert(ManyLogs("Pgeneral")));
    ASSERT_TRUE(db->Periods().Insert(ManyLogs("Pfast")));
  }
  void TearDown() override {
    service.reset();
    StoreTest::TearDown();
  }

  models::User ann{"ann", "ann", std::nullopt};
  std::unique_ptr<PeriodService> service;
};

TEST_P(PeriodLogsTest, StoresAndGivesWhatTheGeneralWayDoes) {
  struct Case {
    const char* name;
    std::vector<PeriodUpdate> updates;
  };
  const std::vector<Case> cases = {
      {"a log on a new day earns the bonus", {Add("G1", "S1", "2020-05-05T08:00:00Z")}},
      {"a log dated in another zone", {Add("G1", "S1", "2020-05-05T23:30:00.5-05:00")}},
      {"a log on a day of a stored log of its goal does not", {Add("G1", "S1", "2020-03-01T12:00:00Z")}},
      {"a log on a day of another goal's log does", {Add("G2", "S1", "2020-03-01T11:00:00Z")}},
      {"with a sub-goal", {Add("G1", "S1", "2020-05-06T00:00:00Z", "SG1")}},
      {"removing a stored log", {Remove("PL100000000011")}},
      {"removing takes the first of two logs of one ID", {Remove("dup")}},
      {"the second removal takes the other", {Remove("dup"), Remove("dup")}},
      {"an add and a removal in one update", {PeriodUpdate{.AddLog = Add("G1", "S1", "2020-05-07T00:00:00Z").AddLog, .RemoveLog = "PL100000000020"}}},
      {"two logs of one day, both scored against the period as stored",
       {Add("G1", "S1", "2020-06-01T01:00:00Z"), Add("G1", "S1", "2020-06-01T02:00:00Z")}},
      {"many updates (the indexed way of the general path)",
       {Add("G1", "S1", "2020-06-02T01:00:00Z"), Remove("PL100000000100"), Add("G2", "S1", "2020-06-02T01:00:00Z"),
        Remove("PL100000000599"), Remove("PL100000000000")}},
      {"an empty update changes nothing", {PeriodUpdate{}}},
      {"a removal of a missing log fails", {Add("G1", "S1", "2020-06-03T00:00:00Z"), Remove("nope")}},
      {"an added log of a missing goal fails", {Add("G9", "S1", "2020-06-03T00:00:00Z")}},
      {"an added log of a missing sub-activity fails", {Add("G1", "S9", "2020-06-03T00:00:00Z")}},
      {"an added log of a missing sub-goal fails", {Add("G1", "S1", "2020-06-03T00:00:00Z", "SG9")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const models::Period before = *db->Periods().FindID("Pfast");
    std::set<std::string> storedIDs;
    for (const PeriodLog& log : *before.Logs) storedIDs.insert(log.ID);

    auto general = service->Update(ann, "Pgeneral", c.updates);
    auto fast = service->UpdateLogs(ann, "Pfast", c.updates);
    ASSERT_EQ(general.has_value(), fast.has_value());
    if (!general) {
      EXPECT_EQ(general.error().IsTW(), fast.error().IsTW());
      EXPECT_EQ(general.error().Text(), fast.error().Text());
      EXPECT_EQ(Raw("Period", "Pfast"), *recordcodec::Encode(before)) << "a failed change stores nothing";
      continue;
    }
    ASSERT_TRUE(*fast) << "a record in the encoder's form takes the fast way";
    const recordcodec::StoredPeriod& stored = **fast;
    EXPECT_EQ(*stored.record, Raw("Period", "Pfast")) << "the record given is the one stored";

    // The general result as the fast one's period: the same ID, and the added logs' fresh IDs.
    models::Period expected = *general;
    expected.ID = "Pfast";
    models::Period got;
    ASSERT_TRUE(recordcodec::Decode(*stored.record, got));
    ASSERT_EQ(expected.Logs->size(), got.Logs->size());
    for (std::size_t i = 0; i < got.Logs->size(); ++i) {
      PeriodLog& want = (*expected.Logs)[i];
      if (storedIDs.contains(want.ID)) continue;
      EXPECT_FALSE(storedIDs.contains((*got.Logs)[i].ID)) << "log " << i << " is added on both ways";
      want.ID = (*got.Logs)[i].ID;
    }
    EXPECT_EQ(*recordcodec::Encode(expected), *stored.record) << "the same bytes as the general way stores";

    // The answer is written from the period the general way gives (an added log as given,
    // in its zone; the others as decoded).
    models::Period head = expected;
    head.Logs.reset();
    EXPECT_EQ(stored.head, head);
    std::vector<PeriodLog> logs;
    ASSERT_TRUE(stored.EachLog([&](const PeriodLog& log) { logs.push_back(log); }));
    EXPECT_EQ(logs, *expected.Logs);

    // Both periods back to one state for the next case.
    ASSERT_TRUE(db->Periods().Insert(ManyLogs("Pgeneral")));
    ASSERT_TRUE(db->Periods().Insert(ManyLogs("Pfast")));
  }
}

// A receipt of `key` whose answers are the record the write leaves, as each way gives it.
std::shared_ptr<repositories::Receipt> ReceiptOf(std::string key) {
  auto r = std::make_shared<repositories::Receipt>();
  r->Key = models::IdempotencyKey{.UserID = "ann", .Key = std::move(key), .Digest = "d", .Created = 1600000000,
                                  .Expires = 1700000000, .Answer = {}};
  r->Keep = 1000;
  r->OfPeriod = [](const models::Period& p) -> twerrors::Result<models::IdempotentAnswer> {
    TW_ASSIGN(std::string record, recordcodec::Encode(p));
    return models::IdempotentAnswer{.Status = 200, .ContentType = "general", .Body = std::move(record)};
  };
  r->OfStoredPeriod = [](const recordcodec::StoredPeriod& p) -> twerrors::Result<models::IdempotentAnswer> {
    return models::IdempotentAnswer{.Status = 200, .ContentType = "general", .Body = *p.record};
  };
  return r;
}

// Under a key and a condition the fast way stores the key in the same write, with the answer
// made from the record it leaves (also when nothing changed), refuses a stale tag and a key
// stored already as the general way does, and stores no key for a refused change.
TEST_P(PeriodLogsTest, KeyedAndConditionalChangesStoreWhatTheGeneralWayDoes) {
  struct Case {
    const char* name;
    std::vector<PeriodUpdate> updates;
    bool staleTag;
    const char* error;  // none: stored
  };
  const std::vector<Case> cases = {
      {"an added log", {Add("G1", "S1", "2020-05-05T08:00:00Z")}, false, nullptr},
      {"a removed log", {Remove("PL100000000011")}, false, nullptr},
      {"nothing changed: the key is stored all the same", {PeriodUpdate{}}, false, nullptr},
      {"a stale tag", {Add("G1", "S1", "2020-05-05T08:00:00Z")}, true, "The record has changed since it was read"},
      {"a failing update", {Remove("nope")}, false, "Log you're trying to remove not found"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fastKey = "f" + std::to_string(n), generalKey = "g" + std::to_string(n++);
    auto tagOf = [&](const char* id) {
      return repositories::Condition{{c.staleTag ? std::string("\"0\"") : models::EntityTag(Raw("Period", id))}};
    };
    const repositories::Condition generalTag = tagOf("Pgeneral"), fastTag = tagOf("Pfast");
    auto generalReceipt = ReceiptOf(generalKey), fastReceipt = ReceiptOf(fastKey);
    auto general = service->Update(ann, "Pgeneral", c.updates, &generalTag, generalReceipt.get());
    auto fast = service->UpdateLogs(ann, "Pfast", c.updates, &fastTag, fastReceipt.get());
    ASSERT_EQ(general.has_value(), fast.has_value());
    auto generalStored = db->Keys()->Find("ann", generalKey);
    auto fastStored = db->Keys()->Find("ann", fastKey);
    ASSERT_TRUE(generalStored && fastStored);
    if (c.error) {
      EXPECT_EQ(fast.error().Text(), general.error().Text());
      EXPECT_NE(fast.error().Text().find(c.error), std::string::npos) << fast.error().Text();
      EXPECT_FALSE(*generalStored);
      EXPECT_FALSE(*fastStored) << "a refused change stores no key";
      continue;
    }
    ASSERT_TRUE(*fast);
    ASSERT_TRUE(*generalStored && *fastStored);
    EXPECT_EQ((*generalStored)->Answer.Body, Raw("Period", "Pgeneral"));
    EXPECT_EQ((*fastStored)->Answer.Body, Raw("Period", "Pfast")) << "the answer of the record as the write left it";
    EXPECT_EQ((*fastStored)->Answer.ContentType, "general");
    ASSERT_TRUE(fastReceipt->Made());
    EXPECT_EQ(fastReceipt->Made()->Body, (*fastStored)->Answer.Body) << "the answer given is the one stored";

    // The key once more (another request of this process would have been refused before):
    // the write finds it stored and writes nothing.
    const std::string record = Raw("Period", "Pfast");
    auto again = service->UpdateLogs(ann, "Pfast", c.updates, nullptr, ReceiptOf(fastKey).get());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().Text(), service->Update(ann, "Pgeneral", c.updates, nullptr, ReceiptOf(generalKey).get()).error().Text());
    EXPECT_EQ(Raw("Period", "Pfast"), record);

    ASSERT_TRUE(db->Periods().Insert(ManyLogs("Pgeneral")));
    ASSERT_TRUE(db->Periods().Insert(ManyLogs("Pfast")));
  }
}

TEST_P(PeriodLogsTest, AnotherUsersPeriodIsNotFound) {
  models::User bob{"bob", "bob", std::nullopt};
  auto fast = service->UpdateLogs(bob, "Pfast", {Add("G1", "S1", "2020-05-05T08:00:00Z")});
  ASSERT_FALSE(fast);
  ASSERT_TRUE(fast.error().IsTW());
  EXPECT_EQ(fast.error().TW()->Code(), 404);
  EXPECT_EQ(fast.error().Text(), service->Update(bob, "Pgeneral", {Add("G1", "S1", "2020-05-05T08:00:00Z")}).error().Text());
  EXPECT_EQ(service->UpdateLogs(ann, "Pnone", {Remove("x")}).error().Text(),
            service->Update(ann, "Pnone", {Remove("x")}).error().Text());
}

TEST_P(PeriodLogsTest, OtherUpdatesAndOtherFormsGoTheGeneralWay) {
  auto named = service->UpdateLogs(ann, "Pfast", {PeriodUpdate{.SetName = "summer"}});
  ASSERT_TRUE(named);
  EXPECT_FALSE(*named);
  EXPECT_EQ(db->Periods().FindID("Pfast")->Name, "spring") << "nothing written";

  // Cut takes only the encoder's form: an amount as a positive fixint, as another writer might
  // put it, reads the same but is not cut.
  models::Period p = ManyLogs("Pother");
  p.Logs->resize(3);
  std::string record = *recordcodec::Encode(p);
  models::Period head;
  ASSERT_TRUE(recordcodec::Cut(record, head));
  const std::string amount = std::string("\xa6" "Amount\xd3", 8) + std::string(7, '\0') + "\x01";
  const std::size_t at = record.find(amount);
  ASSERT_NE(at, std::string::npos);
  record.replace(at + 7, 9, "\x01");
  models::Period decoded;
  ASSERT_TRUE(recordcodec::Decode(record, decoded));
  EXPECT_EQ((*decoded.Logs)[1].Amount, 1);
  EXPECT_FALSE(recordcodec::Cut(record, head));
  EXPECT_FALSE(recordcodec::Cut(record.substr(0, record.size() - 1), head)) << "a record cut short";
}

// The fast way exists on the embedded store; elsewhere the general way is taken.
TEST_P(PeriodLogsTest, OtherStoresGiveNone) {
  if (GetParam() == "bolt") GTEST_SKIP() << "the embedded store changes logs apart";
  auto fast = service->UpdateLogs(ann, "Pfast", {Add("G1", "S1", "2020-05-05T08:00:00Z")});
  ASSERT_TRUE(fast);
  EXPECT_FALSE(*fast);
}

INSTANTIATE_TEST_SUITE_P(Stores, PeriodLogsTest, ::testing::Values("fake", "bolt"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace tidewren::services
