/*
 * Compares the lookups of a GoalIndex with the linear ones of Period and PeriodGoal. Both sides
 * return pointers into the same period, so equal results mean the very same element, or null on
 * both sides. Random periods with duplicate and missing IDs cover the common behaviour, and a
 * separate test asks about a goal that is not part of the indexed period.
 */
#include "models/goal_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "random_records.h"

namespace tidewren::models {
namespace {

using testing::RandomRecords;

// Every lookup the index answers must be the very element Period::Goal / PeriodGoal::SubGoal
// give, first match included.
void ExpectSameLookups(const Period& p, const std::vector<std::string>& goalIds, const std::vector<std::string>& subIds) {
  // The index is built from the finished period, and its answers point into that period's lists.
  // The period must therefore stay unchanged while the index is in use.
  const GoalIndex index(p);
  for (const std::string& id : goalIds) {
    ASSERT_EQ(index.Goal(id), p.Goal(id)) << "goal " << id;
  }
  if (!p.Goals) return;
  for (const PeriodGoal& g : *p.Goals) {
    for (const std::string& id : subIds) {
      // Duplicate goals are queried too: the index gets the goal object itself, so a second goal
      // with the same ID must answer from its own list.
      ASSERT_EQ(index.SubGoal(g, id), g.SubGoal(id)) << "goal " << g.ID << ", sub-goal " << id;
    }
  }
}

TEST(GoalIndex, GivesTheFirstMatchLikeTheLinearLookups) {
  const std::vector<std::string> goalIds = {"G1", "G2", "G3", "", "NEW", "none"};
  const std::vector<std::string> subIds = {"S1", "S2", "", "s3", "s11", "none"};
  RandomRecords rnd(5);
  for (int i = 0; i < 500; ++i) {
    Period p = rnd.MakePeriod();
    // Some goals with lists long enough to be mapped, with duplicate IDs among them.
    if (p.Goals) {
      for (PeriodGoal& g : *p.Goals) {
        if (!rnd.Chance(0.3)) continue;
        g.SubGoals.emplace();
        // Twenty entries share twelve possible IDs, so duplicates are certain. The names count up
        // from 0, which tells the copies apart.
        for (int k = 0; k < 20; ++k) g.SubGoals->push_back({.ID = "s" + std::to_string(rnd.Below(12)), .Name = std::to_string(k)});
      }
    }
    ExpectSameLookups(p, goalIds, subIds);
  }
}

TEST(GoalIndex, SearchesAGoalFromElsewhereDirectly) {
  Period p{.Goals = std::vector<PeriodGoal>{{.ID = "G1"}}};
  const GoalIndex index(p);
  // Has the ID of an indexed goal but a different sub-goal list. An index that went by the goal's
  // ID alone would search the wrong list and miss S12.
  PeriodGoal other{.ID = "G1", .SubGoals = std::vector<PeriodSubGoal>(12)};
  (*other.SubGoals)[11].ID = "S12";
  EXPECT_EQ(index.SubGoal(other, "S12"), &(*other.SubGoals)[11]);
  EXPECT_EQ(index.SubGoal(other, "none"), nullptr);
  EXPECT_EQ(index.Goal("G1"), &(*p.Goals)[0]);
  EXPECT_EQ(GoalIndex(Period{}).Goal(""), nullptr);
}

}  // namespace
}  // namespace tidewren::models
