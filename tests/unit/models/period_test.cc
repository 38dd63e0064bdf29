/*
 * Covers what a period does outside of updates: generating IDs, looking up goals and sub-goals,
 * copying, cleaning up tags and logs, and ordering by start. Small cases built on SamplePeriod()
 * fix the rules by hand. The two clean-ups are then run against simple quadratic versions on
 * random periods, where duplicate keys are frequent. Null lists get attention throughout, because
 * some methods keep them null and others turn them into empty lists.
 */
#include "models/period.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "period_fixture.h"
#include "random_records.h"

namespace tidewren::models {
namespace {

using testing::SamplePeriod;
using Tags = std::optional<std::vector<std::string>>;

// The period, its goals, sub-goals and logs all get new IDs, but the logs still say G1 and G2
// afterwards. A caller that needs those references to resolve has to map them itself.
TEST(PeriodGenerateIDs, ReplacesIDsButNotLogReferences) {
  Period p = SamplePeriod();
  p.GenerateIDs();
  EXPECT_EQ(p.ID.size(), 12u);
  // The prefixes overlap: P begins PG and PL, and PG begins PGS. The negative checks make sure an
  // ID is of the right kind.
  EXPECT_TRUE(p.ID.starts_with("P") && !p.ID.starts_with("PG") && !p.ID.starts_with("PL")) << p.ID;
  for (const auto& g : *p.Goals) {
    EXPECT_EQ(g.ID.size(), 16u);
    EXPECT_TRUE(g.ID.starts_with("PG") && !g.ID.starts_with("PGS")) << g.ID;
    // The second goal's list is null, which value_or turns into an empty loop.
    for (const auto& s : g.SubGoals.value_or(std::vector<PeriodSubGoal>{})) {
      EXPECT_EQ(s.ID.size(), 20u);
      EXPECT_TRUE(s.ID.starts_with("PGS")) << s.ID;
    }
  }
  ASSERT_EQ(p.Logs->size(), 2u);
  for (const auto& l : *p.Logs) {
    EXPECT_EQ(l.ID.size(), 16u);
    EXPECT_TRUE(l.ID.starts_with("PL")) << l.ID;
  }
  EXPECT_NE((*p.Logs)[0].ID, (*p.Logs)[1].ID);
  EXPECT_EQ((*p.Logs)[0].GoalID, "G1");
  EXPECT_EQ((*p.Logs)[0].SubGoalID, "S1");
  EXPECT_EQ((*p.Logs)[1].GoalID, "G2");
}

TEST(PeriodLookups, FirstMatchAsReference) {
  Period p = SamplePeriod();
  // Empty text is compared like any other ID. It finds nothing here because no goal has an empty
  // ID, while further down it finds a sub-goal that has one.
  EXPECT_EQ(p.Goal(""), nullptr);
  EXPECT_EQ(Period{}.Goal("G1"), nullptr);
  PeriodGoal* g = p.Goal("G2");
  ASSERT_NE(g, nullptr);
  g->PointCount = 99;
  EXPECT_EQ((*p.Goals)[1].PointCount, 99);

  PeriodGoal* g1 = p.Goal("G1");
  ASSERT_NE(g1, nullptr);
  EXPECT_EQ(g1->SubGoal(""), nullptr);
  EXPECT_EQ(g1->SubGoal("S1"), &(*g1->SubGoals)[0]);
  EXPECT_EQ(p.Goal("G2")->SubGoal("S1"), nullptr);  // null list

  // A replaced goal whose sub-goal came without an ID is found by the empty text.
  ASSERT_TRUE(p.ApplyUpdate({.ReplaceGoal = PeriodGoal{.ID = "G1", .SubGoals = std::vector<PeriodSubGoal>{
                                                                      {.Name = "a"}, {.Name = "b"}}}},
                            chrono::Time(0, 0)));
  const Period& cp = p;
  ASSERT_NE(cp.Goal("G1")->SubGoal(""), nullptr);
  // Both sub-goals have an empty ID, and the first in the list wins.
  EXPECT_EQ(cp.Goal("G1")->SubGoal("")->Name, "a");
}

// Copy turns null tags, goals and logs into empty lists and takes over the remaining fields, the
// re-score flag included.
TEST(PeriodCopy, NullListsBecomeEmptyAndCopyIsIndependent) {
  Period bare{.ID = "P1", .Name = "n", .ShouldReScore = true};
  Period c = bare.Copy();
  EXPECT_EQ(c.Tags, Tags(std::vector<std::string>{}));
  EXPECT_EQ(c.Goals, std::optional(std::vector<PeriodGoal>{}));
  EXPECT_EQ(c.Logs, std::optional(std::vector<PeriodLog>{}));
  EXPECT_EQ(c.ID, "P1");
  EXPECT_TRUE(c.ShouldReScore);

  const Period source = SamplePeriod();
  Period copy = source.Copy();
  // Full equality can hold here because the sample's three lists are all set, so Copy has no null
  // list to replace.
  EXPECT_EQ(copy, source);
  // The changes reach the lists themselves, a log's score and a goal's sub-goals, so data shared
  // at any of these depths would show up in the source.
  copy.Logs->erase(copy.Logs->begin());
  (*copy.Logs)[0].Score = Score{.Total = 1};
  copy.Goals->pop_back();
  (*copy.Goals)[0].SubGoals->clear();
  copy.Tags->push_back("z");
  EXPECT_EQ(source, SamplePeriod());
}

// Tags are compared exactly: "x" and "X" differ, as do "a" and "a " with its space. An empty text
// counts as a tag, and a null list stays null.
TEST(PeriodRemoveDuplicateTags, KeepsFirstOccurrences) {
  struct Case {
    Tags in;
    Tags want;
  } cases[] = {
      {std::vector<std::string>{"b", "a", "b", "c", "a"}, std::vector<std::string>{"b", "a", "c"}},
      {std::vector<std::string>{"x", "X"}, std::vector<std::string>{"x", "X"}},
      {std::vector<std::string>{"a", "a "}, std::vector<std::string>{"a", "a "}},
      {std::vector<std::string>{"", "w", ""}, std::vector<std::string>{"", "w"}},
      {std::vector<std::string>{}, std::vector<std::string>{}},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Period p{.Tags = c.in};
    p.RemoveDuplicateTags();
    EXPECT_EQ(p.Tags, c.want);
  }
}

// A log stays if its goal exists and its sub-goal ID is either empty or found within that same
// goal. L5 goes because S1 belongs to G1, not to G2.
TEST(PeriodRemoveBrokenLogs, DropsLogsWithoutGoalOrSubGoal) {
  Period p = SamplePeriod();
  auto& logs = *p.Logs;
  logs.push_back({.ID = "L3", .GoalID = "G9"});                     // no such goal
  logs.push_back({.ID = "L4", .GoalID = "G1", .SubGoalID = "S9"});  // no such sub-goal
  logs.push_back({.ID = "L5", .GoalID = "G2", .SubGoalID = "S1"});  // sub-goal of another goal
  logs.push_back({.ID = "L6", .GoalID = "G1"});
  p.RemoveBrokenLogs();
  std::vector<std::string> ids;
  for (const auto& l : *p.Logs) ids.push_back(l.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"L1", "L2", "L6"}));

  Period bare;
  bare.RemoveBrokenLogs();
  // Unlike the tag clean-up, this one turns a null list into an empty one.
  EXPECT_EQ(bare.Logs, std::optional(std::vector<PeriodLog>{}));
}

// The clean-ups against their plain quadratic forms, on periods full of duplicate keys.
TEST(PeriodCleanUps, SameAsThePlainFormsOnRandomPeriods) {
  // Takes the period by value, so the caller's copy stays usable as input for the method under
  // test. A tag is kept if it is not yet among those kept.
  auto plainTags = [](Period p) {
    if (!p.Tags) return p;
    std::vector<std::string> kept;
    for (const auto& t : *p.Tags) {
      if (std::ranges::find(kept, t) == kept.end()) kept.push_back(t);
    }
    p.Tags = kept;
    return p;
  };
  // Applies the rule for broken logs through the linear lookups, so among goals with the same ID
  // the first decides which sub-goals count.
  auto plainLogs = [](Period p) {
    std::vector<PeriodLog> kept;
    for (const auto& l : p.Logs.value_or(std::vector<PeriodLog>{})) {
      const PeriodGoal* g = p.Goal(l.GoalID);
      if (g != nullptr && (l.SubGoalID.empty() || g->SubGoal(l.SubGoalID) != nullptr)) kept.push_back(l);
    }
    p.Logs = kept;
    return p;
  };
  testing::RandomRecords rnd(11);
  for (int i = 0; i < 2000; ++i) {
    const Period p = rnd.MakePeriod();
    Period tags = p;
    tags.RemoveDuplicateTags();
    ASSERT_TRUE(tags == plainTags(p)) << "case " << i;
    Period logs = p;
    logs.RemoveBrokenLogs();
    ASSERT_TRUE(logs == plainLogs(p)) << "case " << i;
  }
  // Many texts: long probe runs in the table of first occurrences.
  Period many{.Tags = std::vector<std::string>{}};
  std::vector<std::string> distinct;
  std::set<std::string> seen;
  for (int i = 0; i < 60000; ++i) {
    // With 60000 draws from at most 20000 values, at least 40000 are repeats. Multiplying keeps
    // different numbers different, and the largest product, 19999 * 7919 = 158372081, still fits
    // an int.
    std::string t = std::to_string(rnd.Below(20000) * 7919);
    many.Tags->push_back(t);
    // insert reports true only for a text not seen before, so distinct ends up in order of first
    // occurrence.
    if (seen.insert(t).second) distinct.push_back(t);
  }
  many.RemoveDuplicateTags();
  EXPECT_EQ(many.Tags, distinct);
  // Long texts are moved, not copied: what stays must still be whole.
  const std::string longTag(100, 'x');
  // Six tags become four. The last one contains longTag but is a different text, so it must stay.
  Period p{.Tags = std::vector<std::string>{"a", longTag, "a", "b", longTag, "b" + longTag}};
  p.RemoveDuplicateTags();
  EXPECT_EQ(p.Tags, (std::vector<std::string>{"a", longTag, "b", "b" + longTag}));
}

// The order follows the instant and not the local date. "early" reads March 1 at its own offset
// and "late" reads February 29, yet "early" is 5400 seconds sooner. "first" precedes it by a
// single nanosecond.
TEST(PeriodsByFrom, ComparesInstants) {
  std::vector<Period> list = {
      {.ID = "late", .From = chrono::Time(1583019000, 0)},          // 2020-02-29T23:30:00Z
      {.ID = "early", .From = chrono::Time(1583013600, 0, 7200)},   // 2020-03-01T00:00:00+02:00
      {.ID = "first", .From = chrono::Time(1583013599, 999999999, -3600)},
  };
  std::sort(list.begin(), list.end(), PeriodsByFrom);
  EXPECT_EQ(list[0].ID, "first");
  EXPECT_EQ(list[1].ID, "early");
  EXPECT_EQ(list[2].ID, "late");
}

}  // namespace
}  // namespace tidewren::models
