// ApplyUpdates of a period against ApplyUpdate one after another, and its fine points.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "models/period.h"
#include "random_records.h"

namespace tidewren::models {
namespace {

using testing::RandomRecords;
using testing::WithIDNames;

// What a run of updates gave: the error ("" for none), or the changed flag and the period
// with its generated IDs named by structure; and how often the clock was asked.
struct Outcome {
  // Stays empty on success. After an error the period keeps its default value and is not compared.
  std::string error;
  bool changed = false;
  Period period;
  // CountingClock writes here through a reference, so the count is filled in even when the run
  // ends with an error.
  int clockCalls = 0;
};

// The word "plain" keeps an ordinary error from looking equal to a TWError with the same text.
std::string Describe(const twerrors::Error& e) {
  return e.IsTW() ? std::to_string(e.TW()->Code()) + " " + e.TW()->Text() : "plain " + e.Text();
}

// Each added log's SubmitTime tells how many times the clock was asked before.
std::function<chrono::Time()> CountingClock(int& calls) {
  // The counter is captured by reference and must outlive the returned function. The first call
  // gives second 1000, the next 1001, so a stored time also reveals a clock call that was skipped
  // or made twice.
  return [&calls] { return chrono::Time(1000 + calls++, 0, 3600); };
}

// The reference run, which stops at the first error. Its period is a copy, so the same input can
// be given to AtOnce.
Outcome OneByOne(Period p, const std::vector<PeriodUpdate>& updates) {
  Outcome out;
  auto now = CountingClock(out.clockCalls);
  for (const PeriodUpdate& u : updates) {
    // The clock is asked just for updates that add a log, and before the update is applied, so a
    // log that is then refused still counts as a call.
    auto r = p.ApplyUpdate(u, u.AddLog ? now() : chrono::Time());
    if (!r) {
      out.error = Describe(r.error());
      return out;
    }
    out.changed = out.changed || *r;
  }
  out.period = WithIDNames(std::move(p));
  return out;
}

// Gives the whole list to ApplyUpdates and records the result in the same form as OneByOne.
Outcome AtOnce(Period p, const std::vector<PeriodUpdate>& updates) {
  Outcome out;
  auto r = p.ApplyUpdates(updates, CountingClock(out.clockCalls));
  if (!r) {
    out.error = Describe(r.error());
    return out;
  }
  out.changed = *r;
  out.period = WithIDNames(std::move(p));
  return out;
}

// Compares everything; the period only when there was no error.
::testing::AssertionResult SameOutcome(const Outcome& want, const Outcome& got) {
  if (want.error != got.error) return ::testing::AssertionFailure() << "error \"" << got.error << "\", want \"" << want.error << "\"";
  // Checked before the return for errors, so failed runs too must have asked the clock equally
  // often.
  if (want.clockCalls != got.clockCalls) return ::testing::AssertionFailure() << "clock asked " << got.clockCalls << " times, want " << want.clockCalls;
  // After an error the flag must not be compared: OneByOne may have set it for earlier updates,
  // while AtOnce leaves it false.
  if (!want.error.empty()) return ::testing::AssertionSuccess();
  if (want.changed != got.changed) return ::testing::AssertionFailure() << "changed " << got.changed;
  if (!(want.period == got.period)) return ::testing::AssertionFailure() << "periods differ";
  return ::testing::AssertionSuccess();
}

// The failing update's index in `updates`, or their number when none fails.
std::size_t FirstFailing(const Period& p, const std::vector<PeriodUpdate>& updates) {
  // Works on a copy and ignores the time, which affects an added log's contents but not whether
  // the update succeeds.
  Period q = p;
  for (std::size_t i = 0; i < updates.size(); ++i) {
    if (!q.ApplyUpdate(updates[i], chrono::Time())) return i;
  }
  return updates.size();
}

TEST(PeriodApplyUpdates, SameAsOneByOneOnRandomPeriods) {
  RandomRecords rnd(20240611);
  int longSuccesses = 0, errors = 0;
  for (int i = 0; i < 5000; ++i) {
    const Period period = rnd.MakePeriod();
    const double risk = rnd.Risk();
    const auto updates = rnd.Updates(30, [&rnd, risk] { return rnd.MakePeriodUpdate(risk); });
    // When an update fails, this compares the error and the number of clock calls, but not the
    // period.
    ASSERT_TRUE(SameOutcome(OneByOne(period, updates), AtOnce(period, updates)))
        << "case " << i << ", " << updates.size() << " updates";
    // The part before the first failing update succeeds.
    const std::size_t ok = FirstFailing(period, updates);
    // Everything before the failing update succeeds, so this second run compares the resulting
    // periods as well. If nothing fails, the prefix is the whole list.
    const std::vector<PeriodUpdate> prefix(updates.begin(), updates.begin() + static_cast<std::ptrdiff_t>(ok));
    ASSERT_TRUE(SameOutcome(OneByOne(period, prefix), AtOnce(period, prefix))) << "case " << i << ", first " << ok;
    if (ok < updates.size()) ++errors;
    if (ok > 12) ++longSuccesses;
  }
  // The generator must give both kinds, with lists long enough to be indexed.
  EXPECT_GT(errors, 1000);
  EXPECT_GT(longSuccesses, 500);
}

// The stored lists contain duplicates and are long, so the first match and the remaining order
// matter after many changes.
TEST(PeriodApplyUpdates, SameAsOneByOneOnLargeLists) {
  RandomRecords rnd(7);
  Period period{.ID = "P1", .Tags = std::vector<std::string>{}, .Goals = std::vector<PeriodGoal>{},
                .Logs = std::vector<PeriodLog>{}};
  // Gives t0 to t2499, with t0 to t499 occurring twice.
  for (int i = 0; i < 3000; ++i) period.Tags->push_back("t" + std::to_string(i % 2500));
  for (int i = 0; i < 600; ++i) {
    // The two moduli differ on purpose of the data: the goal at 500 is G0 again but has activity
    // A500, while the one at 550 is G50 with A0. Repeated goal IDs and repeated activities thus
    // fall on different goals.
    period.Goals->push_back({.ID = "G" + std::to_string(i % 500), .ActivityID = "A" + std::to_string(i % 550)});
  }
  for (int i = 0; i < 3000; ++i) period.Logs->push_back({.ID = "L" + std::to_string(i % 2800), .GoalID = "G1"});
  std::vector<PeriodUpdate> updates;
  for (int i = 0; i < 1000; ++i) {
    // Reaches past the stored range: tags from t2500 and activities from A550 on are new, lower
    // numbers are already there.
    const std::string k = std::to_string(rnd.Below(3000));
    switch (i % 5) {
      case 0: updates.push_back({.AddTag = "t" + k, .RemoveTag = "t" + std::to_string(rnd.Below(3000))}); break;
      case 1: updates.push_back({.RemoveLog = "L" + std::to_string(rnd.Below(2800))}); break;
      case 2: updates.push_back({.AddLog = PeriodLog{.GoalID = "G" + std::to_string(rnd.Below(500))}}); break;
      case 3: updates.push_back({.AddGoal = PeriodGoal{.ActivityID = "A" + k}}); break;
      case 4: updates.push_back({.ReplaceGoal = PeriodGoal{.ID = "G" + std::to_string(rnd.Below(500)), .PointCount = i}}); break;
    }
  }
  // Stops where the first update fails; the prefix before it must succeed alike.
  for (std::size_t n : {updates.size(), std::size_t{400}, std::size_t{9}}) {
    // Copies the first n updates, so shorter lists are compared with the same beginning as the
    // full one.
    const std::vector<PeriodUpdate> prefix(updates.begin(), updates.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_TRUE(SameOutcome(OneByOne(period, prefix), AtOnce(period, prefix))) << n << " updates";
  }
  // Without the updates that can fail (a removed log, a taken activity), all of them apply.
  std::erase_if(updates, [](const PeriodUpdate& u) { return u.RemoveLog || u.AddGoal; });
  const Outcome want = OneByOne(period, updates);
  // Without this check an unexpected error could make both runs agree without their periods being
  // compared.
  ASSERT_EQ(want.error, "");
  EXPECT_TRUE(SameOutcome(want, AtOnce(period, updates)));
}

// The fine points, each run both as it is and padded with empty updates to a list long
// enough to be indexed.
TEST(PeriodApplyUpdates, FinePoints) {
  // The same goal ID with two activities shows which copy an update reached. After the first is
  // replaced and removed, the last replacement must land on the second, which keeps activity A2
  // and gets point count 8.
  const PeriodGoal g1a1{.ID = "G1", .ActivityID = "A1"};
  const PeriodGoal g1a2{.ID = "G1", .ActivityID = "A2"};
  struct Case {
    const char* name;
    Period period;
    std::vector<PeriodUpdate> updates;
    std::string error;
    // Null for the cases that expect an error, so it may be called only after a successful run.
    std::function<void(const Period&)> check;  // on success
  } cases[] = {
      {"tags: remove takes the first copy, add sees a later one",
       {.Tags = std::vector<std::string>{"x", "y", "x"}},
       {{.RemoveTag = "x"}, {.AddTag = "x"}, {.RemoveTag = "x"}, {.AddTag = "x"}}, "",
       [](const Period& p) { EXPECT_EQ(p.Tags, (std::vector<std::string>{"y", "x"})); }},
      {"goals: replace and remove take the first with the ID",
       {.Goals = std::vector<PeriodGoal>{g1a1, g1a2}},
       {{.ReplaceGoal = PeriodGoal{.ID = "G1", .PointCount = 7}}, {.RemoveGoal = "G1"},
        {.ReplaceGoal = PeriodGoal{.ID = "G1", .PointCount = 8}}}, "",
       [](const Period& p) {
         ASSERT_EQ(p.Goals->size(), 1u);
         EXPECT_EQ(p.Goals->front().ActivityID, "A2");
         EXPECT_EQ(p.Goals->front().PointCount, 8);
         EXPECT_TRUE(p.ShouldReScore);
       }},
      {"addGoal: an activity whose goal was removed is free again",
       {.Goals = std::vector<PeriodGoal>{g1a1}}, {{.RemoveGoal = "G1"}, {.AddGoal = PeriodGoal{.ActivityID = "A1"}}}, "",
       [](const Period& p) {
         ASSERT_EQ(p.Goals->size(), 1u);
         EXPECT_EQ(p.Goals->front().ActivityID, "A1");
         // The activity is free again, but the goal that takes it is a new one with an ID of its
         // own.
         EXPECT_NE(p.Goals->front().ID, "G1");
       }},
      {"addGoal: an activity added earlier in the list is taken",
       {}, {{.AddGoal = PeriodGoal{.ActivityID = "A1"}}, {.AddGoal = PeriodGoal{.ActivityID = "A1"}}},
       "412 Activity already exists in another goal.", nullptr},
      {"logs: removals take duplicates first to last, then fail",
       {.Logs = std::vector<PeriodLog>{{.ID = "L1"}, {.ID = "L2"}, {.ID = "L1"}}},
       {{.RemoveLog = "L1"}, {.RemoveLog = "L1"}, {.RemoveLog = "L1"}}, "404 Log you're trying to remove not found", nullptr},
      {"NEW names a stored goal with that ID when no goal is added",
       {.Goals = std::vector<PeriodGoal>{{.ID = "NEW", .ActivityID = "A1"}}},
       {{.AddLog = PeriodLog{.GoalID = "NEW"}}, {.AddLog = PeriodLog{.GoalID = "NEW"}, .AddGoal = PeriodGoal{.ActivityID = "A2"}}},
       "",
       [](const Period& p) {
         ASSERT_EQ(p.Logs->size(), 2u);
         EXPECT_EQ((*p.Logs)[0].GoalID, "NEW");
         // The second update adds a goal, so here NEW means that goal, even though a stored goal
         // has the very same text as its ID.
         EXPECT_EQ((*p.Logs)[1].GoalID, (*p.Goals)[1].ID);
         // The first log took second 1000 from the clock, so the second log must have 1001.
         EXPECT_EQ((*p.Logs)[1].SubmitTime, chrono::Time(1001, 0, 3600));
       }},
      {"a log needs a live goal with its ID: a later copy serves until it is removed too",
       {.Goals = std::vector<PeriodGoal>{g1a1, g1a2}},
       {{.RemoveGoal = "G1"}, {.AddLog = PeriodLog{.GoalID = "G1"}}, {.RemoveGoal = "G1"}, {.AddLog = PeriodLog{.GoalID = "G1"}}},
       "404 Goal not found", nullptr},
      {"null lists stay null when nothing is added",
       {}, {{.RemoveTag = "x"}, {.SetName = "n"}}, "",
       [](const Period& p) {
         // Looking for a tag in a null list must not create the list as a side effect.
         EXPECT_FALSE(p.Tags);
         EXPECT_FALSE(p.Goals);
         EXPECT_FALSE(p.Logs);
         EXPECT_EQ(p.Name, "n");
       }},
      {"a tag added to a null list, removed again, leaves an empty list",
       {}, {{.AddTag = "x"}, {.RemoveTag = "x"}}, "",
       [](const Period& p) { EXPECT_EQ(p.Tags, std::vector<std::string>{}); }},
  };
  for (const auto& c : cases) {
    for (bool padded : {false, true}) {
      std::vector<PeriodUpdate> updates = c.updates;
      // Default updates ask for nothing, so the expected result holds for both lengths.
      if (padded) updates.resize(updates.size() + 12);
      const Outcome got = AtOnce(c.period, updates);
      EXPECT_TRUE(SameOutcome(OneByOne(c.period, updates), got)) << c.name << (padded ? ", padded" : "");
      EXPECT_EQ(got.error, c.error) << c.name;
      if (got.error.empty()) {
        EXPECT_TRUE(got.changed) << c.name;
        // The updates run once more because the period in the outcome has had its IDs renamed. The
        // check is meant to see the IDs that ApplyUpdates itself produced.
        Period p = c.period;
        int calls = 0;
        ASSERT_TRUE(p.ApplyUpdates(updates, CountingClock(calls)));
        c.check(p);
      }
    }
  }
}

// Two updates are made to fail, at index 3 and at index 5. The error must come from index 3, even
// if the list is prepared as a whole beforehand.
TEST(PeriodApplyUpdates, StopsAtTheFirstError) {
  Period p{.Goals = std::vector<PeriodGoal>{{.ID = "G1", .ActivityID = "A1"}}};
  std::vector<PeriodUpdate> updates(12, PeriodUpdate{.AddLog = PeriodLog{.GoalID = "G1"}});
  updates[3].AddLog->GoalID = "G9";
  updates[5].RemoveLog = "L9";
  const Outcome got = AtOnce(p, updates);
  EXPECT_EQ(got.error, "404 Goal not found");  // the first failing update's error
  // Indexes 0 to 2 add their logs, and index 3 asks for the time before its goal turns out to be
  // missing, which makes four calls.
  EXPECT_EQ(got.clockCalls, 4);  // nothing after the failing update runs
}

}  // namespace
}  // namespace tidewren::models
