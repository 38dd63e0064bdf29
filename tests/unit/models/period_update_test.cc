/*
 * Pins down what one PeriodUpdate does to a period: the order of its steps, the changed flag, the
 * re-score flag and the errors. Table tests run each update on a fresh SamplePeriod() and compare
 * the whole period, or the error's code and text, with what is expected. Updates that add a goal
 * or a log have tests of their own, because generated IDs and the submit time must be checked
 * separately. Null lists are tried as well, since adding creates the list while a removal may fail
 * or do nothing.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/tw_error.h"
#include "models/period.h"
#include "period_fixture.h"

namespace tidewren::models {
namespace {

using tidewren::testing::IsTWError;
using testing::SamplePeriod;

// Passed as the current time to every update here. It shows up in the SubmitTime of an added log,
// so a test can tell it from a time the client sent.
const chrono::Time kNow(1700000000, 123, 3600);

// The length matters besides the prefix: a goal ID and a sub-goal ID both start with PG but have
// 16 and 20 characters.
bool HasPrefixAndLength(const std::string& id, std::string_view prefix, std::size_t length) {
  return id.size() == length && id.starts_with(prefix);
}

// A tag is removed before one is added, so removing and adding "a" turns a, c into c, a. In the
// other order the add would find "a" present and the removal would leave just c. Setting a name or
// replacing a goal counts as a change even with equal values, while adding a present tag or
// removing a missing one does not.
TEST(PeriodApplyUpdate, StepsAndFlags) {
  // Has nanoseconds and a negative offset, so the whole time value must be taken over, not just
  // its seconds.
  const chrono::Time shifted(1577800000, 5, -7200);
  struct Case {
    const char* name;
    PeriodUpdate update;
    bool changed;
    bool reScore;
    // Some of these lambdas capture the shifted time by reference, so it has to be declared before
    // the table and outlive it.
    std::function<void(Period&)> want;  // the expected change, applied to a fresh period
  } cases[] = {
      {"nothing", {}, false, false, [](Period&) {}},
      {"same name still a change", {.SetName = "2020"}, true, false, [](Period&) {}},
      {"from keeps its offset", {.SetFrom = shifted}, true, false, [&](Period& p) { p.From = shifted; }},
      {"to", {.SetTo = shifted}, true, false, [&](Period& p) { p.To = shifted; }},
      {"remove before add replaces a tag", {.AddTag = "b", .RemoveTag = "a"}, true, false,
       [](Period& p) { p.Tags = std::vector<std::string>{"c", "b"}; }},
      {"remove then add the same tag moves it last", {.AddTag = "a", .RemoveTag = "a"}, true, false,
       [](Period& p) { p.Tags = std::vector<std::string>{"c", "a"}; }},
      {"existing tag", {.AddTag = "c"}, false, false, [](Period&) {}},
      {"missing tag", {.RemoveTag = "x"}, false, false, [](Period&) {}},
      {"tags compare exactly", {.AddTag = "A"}, true, false,
       [](Period& p) { p.Tags->push_back("A"); }},
      {"replace goal keeps client sub-goals and ignores activity",
       {.ReplaceGoal = PeriodGoal{.ID = "G1", .ActivityID = "other", .PointCount = 7,
                                  .SubGoals = std::vector<PeriodSubGoal>{{.Name = "no id", .Multiplier = 3}}}},
       true, true,
       [](Period& p) {
         (*p.Goals)[0].PointCount = 7;
         (*p.Goals)[0].SubGoals = std::vector<PeriodSubGoal>{{.Name = "no id", .Multiplier = 3}};
       }},
      {"replace goal with equal values still re-scores",
       {.ReplaceGoal = PeriodGoal{.ID = "G1", .PointCount = 10,
                                  .SubGoals = std::vector<PeriodSubGoal>{{.ID = "S1", .Name = "double", .Multiplier = 2}}}},
       true, true, [](Period&) {}},
      {"replace goal with null sub-goals", {.ReplaceGoal = PeriodGoal{.ID = "G1", .PointCount = 10}}, true, true,
       [](Period& p) { (*p.Goals)[0].SubGoals.reset(); }},
      {"remove goal keeps its logs", {.RemoveGoal = "G1"}, true, true,
       [](Period& p) { p.Goals->erase(p.Goals->begin()); }},
      {"remove log keeps other scores", {.RemoveLog = "L1"}, true, false,
       [](Period& p) { p.Logs->erase(p.Logs->begin()); }},
      {"remove second log", {.RemoveLog = "L2"}, true, false, [](Period& p) { p.Logs->pop_back(); }},
  };
  for (auto& c : cases) {
    Period p = SamplePeriod();
    auto got = p.ApplyUpdate(c.update, kNow);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.changed) << c.name;
    // In this table the flag goes up when a goal is replaced or removed, and stays down for names,
    // dates, tags and removed logs.
    EXPECT_EQ(p.ShouldReScore, c.reScore) << c.name;
    Period want = SamplePeriod();
    c.want(want);
    // The lambdas describe the other changes, so the flag is set here before the whole periods are
    // compared.
    want.ShouldReScore = c.reScore;
    EXPECT_EQ(p, want) << c.name;
  }
}

// Steps run in a fixed order whatever the update contains: the goal is removed before the log is
// added, so a log for G1 fails although G1 was there at the start. The reserved ID without an
// added goal is looked up like any other and not found.
TEST(PeriodApplyUpdate, Errors) {
  const PeriodLog logForG1{.GoalID = "G1"};
  struct Case {
    const char* name;
    PeriodUpdate update;
    int code;
    std::string text;
  } cases[] = {
      {"goal for an activity already present", {.AddGoal = PeriodGoal{.ActivityID = "A2"}}, 412,
       "Activity already exists in another goal."},
      {"replace of a missing goal", {.ReplaceGoal = PeriodGoal{.ID = "G9"}}, 404, "Goal not found"},
      {"remove of a missing goal", {.RemoveGoal = "G9"}, 404, "Goal you're trying to remove not found"},
      {"log for a missing goal", {.AddLog = PeriodLog{.GoalID = "G9"}}, 404, "Goal not found"},
      {"remove goal runs before add log", {.AddLog = logForG1, .RemoveGoal = "G1"}, 404, "Goal not found"},
      {"NEW without a new goal", {.AddLog = PeriodLog{.GoalID = std::string(kNewGoalID)}}, 404, "Goal not found"},
      {"remove of a missing log", {.RemoveLog = "L9"}, 404, "Log you're trying to remove not found"},
  };
  for (const auto& c : cases) {
    Period p = SamplePeriod();
    auto got = p.ApplyUpdate(c.update, kNow);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(IsTWError(got.error(), c.code, c.text)) << c.name;
  }

  // A refused goal leaves the goals as they were.
  Period p = SamplePeriod();
  // A1 is already the activity of G1, so no second goal may use it.
  ASSERT_FALSE(p.ApplyUpdate({.AddGoal = PeriodGoal{.ActivityID = "A1"}}, kNow));
  EXPECT_EQ(p.Goals, SamplePeriod().Goals);

  // An empty activity ID is compared like any other.
  Period empty{.Goals = std::vector<PeriodGoal>{{.ID = "G1"}}};
  // The stored goal and the new one both have an empty activity ID, which counts as the same
  // activity.
  ASSERT_FALSE(empty.ApplyUpdate({.AddGoal = PeriodGoal{}}, kNow));

  Period bare;  // null lists
  // A null list behaves like an empty one here: the removal gives an error.
  EXPECT_FALSE(bare.ApplyUpdate({.RemoveLog = "L1"}, kNow));
  EXPECT_FALSE(bare.ApplyUpdate({.RemoveGoal = "G1"}, kNow));
}

// The client's IDs are replaced for the goal and for its sub-goals. Both sub-goals arrive as S1
// and must leave with different IDs, or later lookups would only ever reach the first.
TEST(PeriodApplyUpdate, AddGoalMakesIDs) {
  Period p = SamplePeriod();
  PeriodGoal goal{.ID = "mine", .ActivityID = "A3", .PointCount = 4,
                  .SubGoals = std::vector<PeriodSubGoal>{{.ID = "S1", .Name = "x", .Multiplier = 1.5},
                                                         {.ID = "S1", .Name = "y", .Multiplier = 2}}};
  auto got = p.ApplyUpdate({.AddGoal = goal}, kNow);
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got);
  // Adding a goal does not ask for a re-score, unlike replacing or removing one.
  EXPECT_FALSE(p.ShouldReScore);
  ASSERT_EQ(p.Goals->size(), 3u);
  const PeriodGoal& added = p.Goals->back();
  EXPECT_TRUE(HasPrefixAndLength(added.ID, "PG", 16)) << added.ID;
  EXPECT_FALSE(added.ID.starts_with("PGS")) << added.ID;
  EXPECT_EQ(added.ActivityID, "A3");
  EXPECT_EQ(added.PointCount, 4);
  ASSERT_EQ(added.SubGoals->size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(HasPrefixAndLength((*added.SubGoals)[i].ID, "PGS", 20)) << (*added.SubGoals)[i].ID;
    EXPECT_EQ((*added.SubGoals)[i].Name, (*goal.SubGoals)[i].Name);
  }
  EXPECT_NE((*added.SubGoals)[0].ID, (*added.SubGoals)[1].ID);

  Period bare;
  ASSERT_TRUE(bare.ApplyUpdate({.AddGoal = PeriodGoal{.ActivityID = "A1"}}, kNow));
  ASSERT_TRUE(bare.Goals);
  EXPECT_EQ(bare.Goals->size(), 1u);
  // The goal list is created on demand, but the new goal's own null list stays null.
  EXPECT_FALSE(bare.Goals->front().SubGoals);
}

// Only the goal of a log is looked up. Unknown sub-activity and sub-goal IDs are accepted and
// stored as sent, and so is the client's score.
TEST(PeriodApplyUpdate, AddLogGetsIDAndSubmitTimeKeepsTheRest) {
  Period p = SamplePeriod();
  const PeriodLog sent{.Date = chrono::Time(1578100000, 0, 3600), .ID = "client", .SubActivityID = "no such",
                       .GoalID = "G2", .SubGoalID = "no such either", .Description = "evening",
                       .SubmitTime = chrono::Time(1, 0), .Amount = 4,
                       .Score = Score{.ActivityScore = 2, .Amount = 4, .DailyBonus = 1, .Total = 9}};
  auto got = p.ApplyUpdate({.AddLog = sent}, kNow);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_TRUE(*got);
  EXPECT_FALSE(p.ShouldReScore);
  ASSERT_EQ(p.Logs->size(), 3u);
  const PeriodLog& added = p.Logs->back();
  // Logs added by an update get the prefix L, while Period::GenerateIDs gives them PL. The length
  // is 16 in both cases.
  EXPECT_TRUE(HasPrefixAndLength(added.ID, "L", 16)) << added.ID;
  EXPECT_EQ(added.SubmitTime, kNow);
  // Starts from what was sent and replaces just the two fields the server sets, so the comparison
  // proves the rest was kept.
  PeriodLog want = sent;
  want.ID = added.ID;
  want.SubmitTime = kNow;
  EXPECT_EQ(added, want);

  // The log needs a goal to refer to, so only the log list is left null here.
  Period bare{.Goals = std::vector<PeriodGoal>{{.ID = "G1"}}};
  ASSERT_TRUE(bare.ApplyUpdate({.AddLog = PeriodLog{.GoalID = "G1"}}, kNow));
  ASSERT_TRUE(bare.Logs);
  EXPECT_EQ(bare.Logs->size(), 1u);
}

// The goal is added before the log, which lets the log refer to a goal whose ID the client cannot
// know yet. kNewGoalID in the log is then replaced by the generated ID.
TEST(PeriodApplyUpdate, NewGoalIDNamesTheGoalAddedInTheSameUpdate) {
  Period p = SamplePeriod();
  auto got = p.ApplyUpdate({.AddLog = PeriodLog{.GoalID = std::string(kNewGoalID), .Amount = 2},
                            .AddGoal = PeriodGoal{.ActivityID = "A3"}},
                           kNow);
  ASSERT_TRUE(got) << got.error().Text();
  const std::string& goalId = p.Goals->back().ID;
  EXPECT_TRUE(HasPrefixAndLength(goalId, "PG", 16));
  EXPECT_EQ(p.Logs->back().GoalID, goalId);

  // Only the exact text is special.
  Period q = SamplePeriod();
  // In lower case it is an ordinary ID that no goal has, so the update fails even though it also
  // adds a goal.
  EXPECT_FALSE(q.ApplyUpdate({.AddLog = PeriodLog{.GoalID = "new"}, .AddGoal = PeriodGoal{.ActivityID = "A3"}}, kNow));
}

TEST(PeriodApplyUpdate, TagsOnNullList) {
  Period p;
  // Removing a missing tag succeeds without a change, whereas a missing goal or log is an error.
  auto removed = p.ApplyUpdate({.RemoveTag = "x"}, kNow);
  ASSERT_TRUE(removed);
  EXPECT_FALSE(*removed);
  auto added = p.ApplyUpdate({.AddTag = "x"}, kNow);
  ASSERT_TRUE(added);
  EXPECT_TRUE(*added);
  EXPECT_EQ(p.Tags, (std::vector<std::string>{"x"}));
}

}  // namespace
}  // namespace tidewren::models
