// The period rules of PeriodService, run against the in-memory fake and both drivers.
#include "services/period.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "chrono/time.h"
#include "support/tw_error.h"
#include "unit/repositories/backend.h"

namespace tidewren::services {
namespace {

using models::PeriodUpdate;

chrono::Time T(const char* text) { return *chrono::ParseRFC3339(text); }

using testing::ExpectTW;

PeriodUpdate AddLog(std::string goal, std::string sub, const char* date, std::int64_t amount = 1, std::string id = "",
                    std::string subGoal = "") {
  models::PeriodLog log;
  log.ID = std::move(id);
  log.GoalID = std::move(goal);
  log.SubActivityID = std::move(sub);
  log.SubGoalID = std::move(subGoal);
  log.Date = T(date);
  log.Amount = amount;
  return PeriodUpdate{.AddLog = log};
}

// User "ann" with activity "A1" (bonus 10, "S1" worth 2.5) and a period made through the
// service with one goal for it (sub-goal "x2" multiplying by 2), on each store.
class PeriodServiceTest : public repotest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    service = std::make_unique<PeriodService>(db, [] { return chrono::Time(1588291200, 0); });
    ASSERT_TRUE(db->Activities().Insert({"A1", "ann", "run", "", 10, std::vector<models::SubActivity>{{"S1", "", "km", 2.5}}}));
    models::Period p;
    p.Name = "spring";
    p.Goals = std::vector<models::PeriodGoal>{{"", "A1", 5, std::vector<models::PeriodSubGoal>{{"", "double", 2}}}};
    auto created = service->Create(ann, p);
    ASSERT_TRUE(created) << created.error().Text();
    period = *created;
    goal = period.Goals->front().ID;
    subGoal = period.Goals->front().SubGoals->front().ID;
  }
  void TearDown() override {
    service.reset();
    StoreTest::TearDown();
  }

  twerrors::Result<models::Period> Patch(const std::vector<PeriodUpdate>& updates, const models::User& who) {
    return service->Update(who, period.ID, updates);
  }
  twerrors::Result<models::Period> Patch(const std::vector<PeriodUpdate>& updates) { return Patch(updates, ann); }
  models::Period Stored() { return *db->Periods().FindID(period.ID); }

  const models::User ann{"ann", "ann", std::nullopt};
  std::unique_ptr<PeriodService> service;
  models::Period period;
  std::string goal, subGoal;
};

TEST_P(PeriodServiceTest, CreateGivesAFreshPeriodOfTheOwner) {
  models::Period p;
  p.ID = "chosen";
  p.UserID = "someone else";
  p.Tags = std::vector<std::string>{"a", "b", "a"};
  p.Logs = std::vector<models::PeriodLog>{models::PeriodLog{.ID = "L"}};
  p.Goals = std::vector<models::PeriodGoal>{{"G", "A1", 1, std::nullopt}};
  auto created = service->Create(ann, p);
  ASSERT_TRUE(created);
  EXPECT_NE(created->ID, "chosen");
  EXPECT_EQ(created->UserID, "ann");
  EXPECT_EQ(*created->Tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(created->Logs->empty());
  EXPECT_NE(created->Goals->front().ID, "G");
  EXPECT_TRUE(created->Goals->front().SubGoals.has_value());
  EXPECT_EQ(*db->Periods().FindID(created->ID), *created);
}

TEST_P(PeriodServiceTest, AddedLogsAreScoredAgainstTheStoredPeriod) {
  // Both are scored against the period before this request: both earn the day's bonus.
  auto r = Patch({AddLog(goal, "S1", "2020-05-01T08:00:00Z", 3), AddLog(goal, "S1", "2020-05-01T09:00:00Z", 4, "", subGoal)});
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->Logs->size(), 2u);
  EXPECT_EQ((*r->Logs)[0].Score->Total, 7 + 10);   // 3 × 2.5 cut to 7, plus the bonus
  EXPECT_EQ((*r->Logs)[1].Score->Total, 20 + 10);  // 4 × 2.5 × 2
  EXPECT_EQ((*r->Logs)[0].SubmitTime, chrono::Time(1588291200, 0));
  EXPECT_EQ(Stored(), *r);

  // A later log of that day and goal earns none, even when it carries a stored log's ID.
  const std::string first = (*r->Logs)[0].ID;
  auto later = Patch({AddLog(goal, "S1", "2020-05-01T20:00:00Z", 1, first)});
  ASSERT_TRUE(later);
  EXPECT_EQ(later->Logs->back().Score->DailyBonus, 0);
  EXPECT_NE(later->Logs->back().ID, first);
}

TEST_P(PeriodServiceTest, RefusalsStoreNothing) {
  const models::User bob{"bob", "bob", std::nullopt};
  models::PeriodGoal dropsSubGoal{goal, "A1", 5, std::vector<models::PeriodSubGoal>{}};
  ASSERT_TRUE(Patch({AddLog(goal, "S1", "2020-05-02T08:00:00Z", 1, "", subGoal)}));
  const models::Period withSubGoalLog = Stored();

  ExpectTW(Patch({PeriodUpdate{.SetName = "x"}}, bob), 404, "Period not found");
  ExpectTW(service->Update(ann, "nope", {}), 404, "Period not found");
  ExpectTW(Patch({PeriodUpdate{.SetName = "x"}, AddLog("G-unknown", "S1", "2020-05-01T08:00:00Z")}), 404, "Goal not found");
  ExpectTW(Patch({PeriodUpdate{.SetName = "x"}, AddLog(goal, "S-unknown", "2020-05-01T08:00:00Z")}), 404,
           "Goal's Sub-Activity not found");
  // A log for a goal added by the same request names a goal the stored period lacks.
  models::PeriodGoal other{"", "A2", 1, std::nullopt};
  ExpectTW(Patch({PeriodUpdate{.AddGoal = other}, AddLog("NEW", "S1", "2020-05-01T08:00:00Z")}), 404, "Goal not found");
  // Re-scoring that fails (a sub-goal that logs still name is dropped) stores none of it.
  ExpectTW(Patch({PeriodUpdate{.SetName = "x"}, PeriodUpdate{.ReplaceGoal = dropsSubGoal}}), 404, "Sub-Goal not found");
  EXPECT_EQ(Stored(), withSubGoalLog);
}

TEST_P(PeriodServiceTest, ReplacingOrRemovingGoalsScoresEveryLogAgain) {
  ASSERT_TRUE(db->Activities().Insert({"A2", "ann", "swim", "", 0, std::vector<models::SubActivity>{{"S2", "", "m", 1}}}));
  auto added = Patch({PeriodUpdate{.AddGoal = models::PeriodGoal{"", "A2", 1, std::nullopt}}});
  ASSERT_TRUE(added);
  const std::string swim = added->Goals->back().ID;
  ASSERT_TRUE(Patch({AddLog(goal, "S1", "2020-05-01T08:00:00Z", 2), AddLog(swim, "S2", "2020-05-01T08:00:00Z", 7)}));

  // A new point value reaches old logs only when they are scored again.
  models::ActivityUpdate edit{.EditSub = models::SubActivity{"S1", "", "km", 10}};
  ASSERT_TRUE(db->Activities().Update(*db->Activities().FindID("A1"), {edit}));
  auto replaced = Patch({PeriodUpdate{.ReplaceGoal = models::PeriodGoal{goal, "A1", 9, std::vector<models::PeriodSubGoal>{}}}});
  ASSERT_TRUE(replaced) << replaced.error().Text();
  EXPECT_TRUE(replaced->ShouldReScore);
  EXPECT_EQ((*replaced->Logs)[0].Score->Total, 20 + 10);
  EXPECT_EQ(Stored().Goals->front().PointCount, 9);

  // A removed goal takes its logs with it.
  auto removed = Patch({PeriodUpdate{.RemoveGoal = goal}});
  ASSERT_TRUE(removed);
  ASSERT_EQ(removed->Logs->size(), 1u);
  EXPECT_EQ(removed->Logs->front().GoalID, swim);
  EXPECT_EQ(Stored().Logs->size(), 1u);
  EXPECT_TRUE(db->Periods().ListActivity({.ID = "A1"})->empty());

  // No change writes nothing and answers the stored period.
  auto same = Patch({});
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, Stored());
}

// Logs added at once from many threads: every one is stored once, each scored against the
// state it is added to, so exactly one earns the day's bonus.
TEST_P(PeriodServiceTest, ConcurrentLogsAreEachScoredOnTheStateTheyJoin) {
  constexpr int kThreads = 8, kEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(Patch({AddLog(goal, "S1", "2020-05-03T10:00:00Z", 2)}));
    });
  }
  for (auto& th : threads) th.join();
  const models::Period stored = Stored();
  ASSERT_EQ(stored.Logs->size(), static_cast<std::size_t>(kThreads * kEach));
  std::set<std::string> ids;
  int bonuses = 0;
  for (const models::PeriodLog& log : *stored.Logs) {
    ids.insert(log.ID);
    bonuses += log.Score->DailyBonus == 10;
  }
  EXPECT_EQ(ids.size(), stored.Logs->size());
  EXPECT_EQ(bonuses, 1);
  EXPECT_EQ(stored.Logs->front().Score->DailyBonus, 10);
}

INSTANTIATE_TEST_SUITE_P(Stores, PeriodServiceTest, ::testing::Values("fake", "bolt", "postgres"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace tidewren::services
