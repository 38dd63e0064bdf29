#include "services/scoring.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chrono/time.h"
#include "support/fake_database.h"
#include "support/tw_error.h"

namespace tidewren::services {
namespace {

using models::Activity;
using models::Period;
using models::PeriodGoal;
using models::PeriodLog;
using models::PeriodSubGoal;

chrono::Time T(const char* text) {
  auto t = chrono::ParseRFC3339(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t ? *t : chrono::Time();
}

PeriodLog Log(std::string id, std::string goal, std::string sub, const char* date, std::int64_t amount = 1,
              std::string sub_goal = "") {
  PeriodLog log;
  log.ID = std::move(id);
  log.GoalID = std::move(goal);
  log.SubActivityID = std::move(sub);
  log.SubGoalID = std::move(sub_goal);
  log.Date = T(date);
  log.Amount = amount;
  return log;
}

using testing::IsTWError;

// User "u" owns activity "A1" (bonus 10, "S1" worth 2.5, "S2" worth 0.7) and "A2" (bonus 3,
// "S3" worth 1); user "other" owns "AX". The period "P1" of "u" has goal "G1" for A1 with
// sub-goal "SG1" (x2.5), goal "G2" for A2, goal "GX" for AX and goal "GM" for a missing activity.
class ScoringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Put(MakeActivity("A1", "u", 10, {{"S1", "", "", 2.5}, {"S2", "", "", 0.7}}));
    Put(MakeActivity("A2", "u", 3, {{"S3", "", "", 1}}));
    Put(MakeActivity("AX", "other", 5, {{"SX", "", "", 1}}));
    period.ID = "P1";
    period.UserID = "u";
    period.Goals = std::vector<PeriodGoal>{
        {"G1", "A1", 0, std::vector<PeriodSubGoal>{{"SG1", "double", 2.5}}},
        {"G2", "A2", 0, std::nullopt},
        {"GX", "AX", 0, std::nullopt},
        {"GM", "A-missing", 0, std::nullopt},
    };
    period.Logs.emplace();
    db->ResetCalls();
  }

  static Activity MakeActivity(std::string id, std::string user, std::int64_t bonus,
                               std::vector<models::SubActivity> subs) {
    Activity a;
    a.ID = std::move(id);
    a.UserID = std::move(user);
    a.DailyBonus = bonus;
    a.SubActivities = std::move(subs);
    return a;
  }
  void Put(const Activity& a) { ASSERT_TRUE(db->Activities().Insert(a)); }
  void SetBonus(const std::string& id, std::int64_t bonus) {
    models::ActivityUpdate u;
    u.SetDailyBonus = bonus;
    auto found = db->Activities().FindID(id);
    ASSERT_TRUE(found);
    ASSERT_TRUE(db->Activities().Update(*found, {u}));
  }

  // Reads the fake's activities the way a write's preparation reads them.
  class DbReads final : public repositories::Reads {
   public:
    explicit DbReads(database::Database& db) : db_(db) {}
    twerrors::Result<Activity> FindActivity(std::string_view id) override { return db_.Activities().FindID(id); }

   private:
    database::Database& db_;
  };

  // Every log of a copy of `p` scored in place, as a change re-scores a period.
  twerrors::Result<Period> Rescore(Period p) {
    DbReads reads(*db);
    if (auto st = ScoreEveryLog(p, reads); !st) return twerrors::Fail(st.error());
    return p;
  }

  std::shared_ptr<testing::FakeDatabase> db = std::make_shared<testing::FakeDatabase>();
  std::shared_ptr<ScoringService> scoring = NewScoringService(db);
  Period period;
};

TEST_F(ScoringTest, ScoreOneFillsEveryInput) {
  auto plain = scoring->ScoreOne(period, Log("", "G1", "S1", "2020-05-01T10:00:00Z", 3));
  ASSERT_TRUE(plain) << plain.error().Text();
  EXPECT_EQ(*plain, (models::Score{2.5, 3, std::nullopt, 10, 17}));  // trunc(7.5) + 10

  // The product is taken as (amount x value) x multiplier: 20.999999999999996, cut to 20.
  auto multiplied = scoring->ScoreOne(period, Log("", "G1", "S2", "2020-05-01T10:00:00Z", 12, "SG1"));
  ASSERT_TRUE(multiplied) << multiplied.error().Text();
  EXPECT_EQ(*multiplied, (models::Score{0.7, 12, 2.5, 10, 30}));
}

TEST_F(ScoringTest, ScoreOneReportsTheFirstFaultInOrder) {
  struct Case {
    const char* what;
    PeriodLog log;
    const char* text;
  };
  const char* day = "2020-05-01T10:00:00Z";
  std::vector<Case> cases = {
      {"no goal, no sub-activity, no sub-goal", Log("", "G?", "S?", day, 1, "SG?"), "Goal not found"},
      {"activity missing, sub-activity too", Log("", "GM", "S?", day), "Goal's Activity not found"},
      {"activity of another user", Log("", "GX", "SX", day), "Goal's Activity not found"},
      {"sub-activity of another activity, sub-goal missing too", Log("", "G1", "S3", day, 1, "SG?"),
       "Goal's Sub-Activity not found"},
      {"sub-goal missing", Log("", "G1", "S1", day, 1, "SG?"), "Sub-Goal not found"},
      {"sub-goal of another goal", Log("", "G2", "S3", day, 1, "SG1"), "Sub-Goal not found"},
  };
  for (const Case& tc : cases) {
    auto score = scoring->ScoreOne(period, tc.log);
    ASSERT_FALSE(score) << tc.what;
    EXPECT_TRUE(IsTWError(score.error(), 404, tc.text)) << tc.what;
  }
}

TEST_F(ScoringTest, ActivityReadFaultIsGoalsActivityNotFound) {
  db->FailNext("Activities.FindID", "disk on fire");
  auto score = scoring->ScoreOne(period, Log("", "G1", "S1", "2020-05-01T10:00:00Z"));
  ASSERT_FALSE(score);
  EXPECT_TRUE(IsTWError(score.error(), 404, "Goal's Activity not found"));
}

TEST_F(ScoringTest, EmptySubGoalOnGoalWithSubGoalsHasNullMultiplier) {
  auto score = scoring->ScoreOne(period, Log("", "G1", "S1", "2020-05-01T10:00:00Z", 2));
  ASSERT_TRUE(score);
  EXPECT_FALSE(score->SubGoalMultiplier.has_value());
  EXPECT_EQ(score->Total, 5 + 10);
}

TEST_F(ScoringTest, NoBonusWhenActivityBonusIsNotPositive) {
  period.Logs->push_back(Log("L1", "G1", "S1", "2020-05-01T08:00:00Z"));
  for (std::int64_t bonus : {0, -4}) {
    SetBonus("A1", bonus);
    auto scored = Rescore(period);
    ASSERT_TRUE(scored) << scored.error().Text();
    EXPECT_EQ((*scored->Logs)[0].Score->DailyBonus, 0) << bonus;
    auto fresh = scoring->ScoreOne(period, Log("", "G1", "S1", "2020-05-09T08:00:00Z"));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->DailyBonus, 0) << bonus;
    EXPECT_EQ(fresh->Total, 2) << bonus;
  }
}

TEST_F(ScoringTest, BonusGoesToFirstLogOfGoalPerUTCDay) {
  // 01:30+02:00 on 2 May is 23:30 UTC on 1 May: it shares the day of the first log.
  period.Logs->push_back(Log("L1", "G1", "S1", "2020-05-01T23:30:00Z"));
  period.Logs->push_back(Log("L2", "G1", "S1", "2020-05-02T00:30:00Z"));
  period.Logs->push_back(Log("L3", "G1", "S1", "2020-05-02T01:30:00+02:00"));
  // Added after L4's day-mate but earlier in the day: list order decides, not time of day.
  period.Logs->push_back(Log("L4", "G1", "S1", "2020-05-03T20:00:00Z"));
  period.Logs->push_back(Log("L5", "G1", "S1", "2020-05-03T01:00:00Z"));
  // Another goal on the same day earns its own activity's bonus.
  period.Logs->push_back(Log("L6", "G2", "S3", "2020-05-03T12:00:00Z"));

  auto scored = Rescore(period);
  ASSERT_TRUE(scored) << scored.error().Text();
  std::vector<std::int64_t> bonuses;
  for (const PeriodLog& log : *scored->Logs) bonuses.push_back(log.Score->DailyBonus);
  EXPECT_EQ(bonuses, (std::vector<std::int64_t>{10, 10, 0, 10, 0, 3}));
}

TEST_F(ScoringTest, NewLogEarnsBonusOnlyWhenItsGoalHasNoLogThatDay) {
  period.Logs->push_back(Log("L1", "G1", "S1", "2020-05-01T23:30:00Z"));
  period.Logs->push_back(Log("L2", "G2", "S3", "2020-05-02T12:00:00Z"));
  struct Case {
    const char* date;
    const char* goal;
    const char* sub;
    std::int64_t bonus;
  };
  for (const Case& tc : std::vector<Case>{
           {"2020-05-01T00:00:00Z", "G1", "S1", 0},        // same UTC day as L1
           {"2020-05-02T01:00:00+02:00", "G1", "S1", 0},   // 23:00 UTC on 1 May
           {"2020-05-02T00:00:00Z", "G1", "S1", 10},       // L2 is another goal's
           {"2020-05-02T23:59:59.9Z", "G2", "S3", 0},
           {"2020-05-01T12:00:00Z", "G2", "S3", 3},
       }) {
    auto score = scoring->ScoreOne(period, Log("", tc.goal, tc.sub, tc.date));
    ASSERT_TRUE(score) << tc.date;
    EXPECT_EQ(score->DailyBonus, tc.bonus) << tc.goal << " " << tc.date;
  }
}

TEST_F(ScoringTest, TwoNewLogsScoredAgainstTheStoredPeriodBothEarnTheBonus) {
  PeriodLog first = Log("", "G1", "S1", "2020-05-04T09:00:00Z");
  PeriodLog second = Log("", "G1", "S1", "2020-05-04T10:00:00Z");
  auto a = scoring->ScoreOne(period, first);
  auto b = scoring->ScoreOne(period, second);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->DailyBonus, 10);
  EXPECT_EQ(b->DailyBonus, 10);

  // Once both are in the period, scoring everything again keeps it only on the first.
  first.ID = "L1";
  first.Score = *a;
  second.ID = "L2";
  second.Score = *b;
  period.Logs->push_back(first);
  period.Logs->push_back(second);
  auto scored = Rescore(period);
  ASSERT_TRUE(scored);
  EXPECT_EQ((*scored->Logs)[0].Score->DailyBonus, 10);
  EXPECT_EQ((*scored->Logs)[1].Score->DailyBonus, 0);
}

TEST_F(ScoringTest, ScoreAllStoresTheScoredCopyAndLeavesTheInputAlone) {
  ASSERT_TRUE(db->Periods().Insert(period));
  period.Logs->push_back(Log("L1", "G1", "S1", "2020-05-01T10:00:00Z", 4));
  period.Logs->push_back(Log("L2", "G2", "S3", "2020-05-01T10:00:00Z", 2));
  period.Tags = std::nullopt;

  auto scored = scoring->ScoreAll(period);
  ASSERT_TRUE(scored) << scored.error().Text();
  EXPECT_EQ((*scored->Logs)[0].Score->Total, 20);
  EXPECT_EQ((*scored->Logs)[1].Score->Total, 5);
  EXPECT_TRUE(scored->Tags.has_value());  // the copy's lists are present
  EXPECT_FALSE((*period.Logs)[0].Score.has_value());

  auto stored = db->Periods().FindID("P1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, *scored);
}

TEST_F(ScoringTest, ScoreAllStoresNothingWhenALogFails) {
  period.Logs->push_back(Log("L1", "G1", "S1", "2020-05-01T10:00:00Z"));
  period.Logs->push_back(Log("L2", "G1", "S1", "2020-05-02T10:00:00Z"));
  period.Logs->push_back(Log("L3", "G-removed", "S1", "2020-05-03T10:00:00Z"));
  auto scored = scoring->ScoreAll(period);
  ASSERT_FALSE(scored);
  EXPECT_TRUE(IsTWError(scored.error(), 404, "Goal not found"));
  EXPECT_EQ(db->Calls("Periods.Insert"), 0);
}

TEST_F(ScoringTest, ScoreAllPassesTheStoreFaultOn) {
  db->FailNext("Periods.Insert", "write failed");
  auto scored = scoring->ScoreAll(period);
  ASSERT_FALSE(scored);
  EXPECT_FALSE(scored.error().IsTW());
  EXPECT_EQ(scored.error().Text(), "write failed");
}

TEST_F(ScoringTest, ScoringEveryLogReadsCurrentValuesOncePerActivityAndStoresNothing) {
  for (int i = 0; i < 3; ++i) period.Logs->push_back(Log("L" + std::to_string(i), "G1", "S1", "2020-05-01T10:00:00Z", 2));
  period.Logs->push_back(Log("L9", "G2", "S3", "2020-05-01T10:00:00Z", 2));

  auto found = db->Activities().FindID("A1");
  ASSERT_TRUE(found);
  models::ActivityUpdate edit;
  edit.EditSub = models::SubActivity{"S1", "", "", 4};
  ASSERT_TRUE(db->Activities().Update(*found, {edit}));
  db->ResetCalls();

  auto scored = Rescore(period);
  ASSERT_TRUE(scored) << scored.error().Text();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ((*scored->Logs)[i].Score->ActivityScore, 4);
    EXPECT_EQ((*scored->Logs)[i].Score->Total, 8 + (i == 0 ? 10 : 0));
  }
  EXPECT_EQ(db->Calls("Activities.FindID"), 2);
  EXPECT_EQ(db->Calls("Periods.Insert"), 0);
}

// Re-scoring gives the daily bonus by place: to the first log of a goal on each UTC day in
// the period's order, whatever IDs the logs carry (shared, empty, or those of another goal's
// logs). A log scored as new at the end of the period earns what re-scoring gives it there.
TEST_F(ScoringTest, RescoringGivesTheBonusByPlaceWhateverTheIDs) {
  struct Entry {
    const char* id;
    const char* goal;
    const char* date;
  };
  struct Case {
    const char* what;
    std::vector<Entry> logs;
    std::vector<std::int64_t> bonuses;
  };
  const char* day = "2020-05-01T10:00:00Z";
  const std::vector<Case> cases = {
      {"an ID repeated on one day", {{"L5", "G1", day}, {"L6", "G1", day}, {"L5", "G1", day}}, {10, 0, 0}},
      {"one ID throughout", {{"L1", "G1", day}, {"L1", "G1", day}, {"L1", "G1", "2020-05-02T10:00:00Z"}}, {10, 0, 10}},
      {"no IDs", {{"", "G1", day}, {"", "G1", "2020-05-01T23:59:59Z"}, {"", "G1", "2020-05-02T00:00:00Z"}}, {10, 0, 10}},
      {"an ID shared across goals",
       {{"X", "G2", day}, {"X", "G1", day}, {"X", "G2", day}, {"X", "G1", day}},
       {3, 10, 0, 0}},
      {"another ID first, then a repeated one", {{"L2", "G1", day}, {"L1", "G1", day}, {"L1", "G1", day}}, {10, 0, 0}},
      // 01:30+02:00 on 2 May is 23:30 UTC on 1 May; 00:30+01:00 on 3 May is 23:30 UTC on 2 May.
      {"UTC days of dates written with offsets",
       {{"L1", "G1", "2020-05-01T23:30:00Z"},
        {"L1", "G1", "2020-05-02T00:30:00Z"},
        {"L1", "G1", "2020-05-02T01:30:00+02:00"},
        {"L1", "G1", "2020-05-03T00:30:00+01:00"},
        {"L1", "G1", "2020-05-02T22:00:00-03:00"}},
       {10, 10, 0, 0, 10}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    Period p = period;
    for (const Entry& e : tc.logs) p.Logs->push_back(Log(e.id, e.goal, e.goal == std::string("G1") ? "S1" : "S3", e.date));

    auto rescored = Rescore(p);
    ASSERT_TRUE(rescored) << rescored.error().Text();
    ASSERT_TRUE(db->Periods().Insert(p));
    auto stored = scoring->ScoreAll(p);
    ASSERT_TRUE(stored) << stored.error().Text();
    std::vector<std::int64_t> bonuses, all;
    for (const PeriodLog& log : *rescored->Logs) bonuses.push_back(log.Score->DailyBonus);
    for (const PeriodLog& log : *stored->Logs) all.push_back(log.Score->DailyBonus);
    EXPECT_EQ(bonuses, tc.bonuses);
    EXPECT_EQ(all, tc.bonuses);

    // Each log, scored as new against the logs before it, earns what re-scoring gives it.
    for (std::size_t i = 0; i < tc.logs.size(); ++i) {
      Period before = period;
      before.Logs->assign(p.Logs->begin(), p.Logs->begin() + static_cast<std::ptrdiff_t>(i));
      DbReads reads(*db);
      auto fresh = PeriodScorer(before, reads).ScoreNewLog((*p.Logs)[i]);
      ASSERT_TRUE(fresh) << fresh.error().Text();
      EXPECT_EQ(fresh->DailyBonus, tc.bonuses[i]) << "log " << i;
    }
  }
}

// A log being added that carries the ID of a log already on its day and goal is scored as the
// new log it is: no second bonus for the day.
TEST_F(ScoringTest, NewLogCarryingAnExistingIDEarnsNoSecondBonus) {
  period.Logs->push_back(Log("L1", "G1", "S1", "2020-05-01T08:00:00Z"));
  DbReads reads(*db);
  PeriodScorer scorer(period, reads);
  const PeriodLog copycat = Log("L1", "G1", "S1", "2020-05-01T20:00:00Z");
  EXPECT_EQ(scorer.ScoreNewLog(copycat)->DailyBonus, 0);
  EXPECT_EQ(scorer.ScoreNewLog(Log("L1", "G1", "S1", "2020-05-02T20:00:00Z"))->DailyBonus, 10);
  // Scored as a log of the period, the ID still decides, as the walk over the day gives.
  EXPECT_EQ(scorer.ScoreLog(copycat)->DailyBonus, 10);
}

// The bonus found through the first positions per day agrees with plain walks over the day's
// logs, for periods full of shared days, shared goals and repeated IDs: re-scoring by place,
// ScoreLog by ID.
TEST_F(ScoringTest, DailyBonusMatchesTheWalkOverTheDay) {
  auto walk = [](const Period& p, const PeriodLog& log) {
    for (const PeriodLog& other : *p.Logs) {
      if (other.Date.UTCDayStart() != log.Date.UTCDayStart()) continue;
      if (other.ID == log.ID) return true;
      if (other.GoalID == log.GoalID) return false;
    }
    return true;
  };
  auto firstByPlace = [](const Period& p, std::size_t i) {
    const PeriodLog& log = (*p.Logs)[i];
    for (std::size_t j = 0; j < i; ++j) {
      const PeriodLog& other = (*p.Logs)[j];
      if (other.GoalID == log.GoalID && other.Date.UTCDayStart() == log.Date.UTCDayStart()) return false;
    }
    return true;
  };
  const char* dates[] = {"2020-05-01T01:00:00Z", "2020-05-01T23:00:00Z", "2020-05-02T00:00:00Z",
                         "2020-05-02T01:00:00+02:00", "2020-05-03T12:00:00Z"};
  std::uint64_t seed = 12345;
  auto next = [&seed](int n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int>((seed >> 33) % static_cast<std::uint64_t>(n));
  };
  for (int round = 0; round < 300; ++round) {
    Period p = period;
    const int logs = next(12);
    for (int i = 0; i < logs; ++i) {
      p.Logs->push_back(Log("L" + std::to_string(next(6)), next(2) ? "G1" : "G2", next(2) ? "S1" : "S3", dates[next(5)]));
      // Only sub-activities of the goal's activity score; keep the pair valid.
      if (p.Logs->back().GoalID == "G2") p.Logs->back().SubActivityID = "S3";
      if (p.Logs->back().GoalID == "G1") p.Logs->back().SubActivityID = "S1";
    }
    auto scored = Rescore(p);
    ASSERT_TRUE(scored) << scored.error().Text();
    DbReads reads(*db);
    PeriodScorer scorer(p, reads);
    for (std::size_t i = 0; i < p.Logs->size(); ++i) {
      const PeriodLog& log = (*p.Logs)[i];
      const std::int64_t bonus = log.GoalID == "G1" ? 10 : 3;
      EXPECT_EQ((*scored->Logs)[i].Score->DailyBonus, firstByPlace(p, i) ? bonus : 0) << "round " << round << " log " << i;
      PeriodLog fresh = Log("L" + std::to_string(next(6)), log.GoalID, log.SubActivityID, dates[next(5)]);
      bool goalOnDay = false;
      for (const PeriodLog& other : *p.Logs) {
        goalOnDay = goalOnDay || (other.GoalID == fresh.GoalID && other.Date.UTCDayStart() == fresh.Date.UTCDayStart());
      }
      EXPECT_EQ(scorer.ScoreNewLog(fresh)->DailyBonus, goalOnDay ? 0 : bonus);
      EXPECT_EQ(scorer.ScoreLog(fresh)->DailyBonus, walk(p, fresh) ? bonus : 0);
    }
  }
}

}  // namespace
}  // namespace tidewren::services
