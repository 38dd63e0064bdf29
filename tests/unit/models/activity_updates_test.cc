// ApplyUpdates of an activity against ApplyUpdate one after another, and its fine points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/activity.h"
#include "random_records.h"

namespace tidewren::models {
namespace {

using testing::RandomRecords;
using testing::WithIDNames;

// The error ("" for none), or the changed flag and the activity with its generated IDs named
// by structure.
struct Outcome {
  // On an error the other two members keep their defaults, so two failed runs are equal when their
  // code and text agree.
  std::string error;
  bool changed = false;
  Activity activity;

  bool operator==(const Outcome&) const = default;
};

// Both ways of applying updates end here, which makes their results comparable. Generated IDs
// differ from run to run, so WithIDNames replaces them before the comparison. An error must be a
// TWError, since TW() is dereferenced without a check.
Outcome Finish(twerrors::Result<bool> r, Activity a) {
  if (!r) return Outcome{.error = std::to_string(r.error().TW()->Code()) + " " + r.error().TW()->Text()};
  return Outcome{.changed = *r, .activity = WithIDNames(std::move(a))};
}

// Serves as the reference: it stops at the first error and reports a change if any single update
// did. The activity is taken by value, so the caller can hand the same one to AtOnce.
Outcome OneByOne(Activity a, const std::vector<ActivityUpdate>& updates) {
  bool changed = false;
  for (const ActivityUpdate& u : updates) {
    auto r = a.ApplyUpdate(u);
    // The half-updated activity is dropped, because after an error only the error is compared.
    if (!r) return Finish(r, {});
    changed = changed || *r;
  }
  return Finish(changed, std::move(a));
}

Outcome AtOnce(Activity a, const std::vector<ActivityUpdate>& updates) {
  auto r = a.ApplyUpdates(updates);
  return Finish(r, std::move(a));
}

// Each case runs the same activity and the same list both ways. The list length and the risk
// passed to the update generator vary, so some runs fail and others get through many updates.
TEST(ActivityApplyUpdates, SameAsOneByOneOnRandomActivities) {
  RandomRecords rnd(99);
  int longSuccesses = 0, errors = 0;
  for (int i = 0; i < 6000; ++i) {
    const Activity activity = rnd.MakeActivity();
    const double risk = rnd.Risk();
    const auto updates = rnd.Updates(24, [&rnd, risk] { return rnd.MakeActivityUpdate(risk); });
    const Outcome want = OneByOne(activity, updates);
    const Outcome got = AtOnce(activity, updates);
    // Comparing the errors first prints both texts on a mismatch. The full comparison after it can
    // only say that the outcomes differ.
    ASSERT_EQ(want.error, got.error) << "case " << i;
    ASSERT_TRUE(want == got) << "case " << i << ", " << updates.size() << " updates";
    if (!want.error.empty()) ++errors;
    if (want.error.empty() && updates.size() > 12) ++longSuccesses;
  }
  // These two bounds keep the test from passing emptily. Out of 6000 cases, enough must fail and
  // enough must succeed with more than 12 updates, so that both paths are really compared.
  EXPECT_GT(errors, 1000);
  EXPECT_GT(longSuccesses, 500);
}

// Each run as it is and padded with empty updates to a list long enough to be indexed.
TEST(ActivityApplyUpdates, FinePoints) {
  // Both share the ID S1 and differ by name, which shows which one an update hit. In the first
  // case the edit renames "first" to "edited", the removal drops it, and the last edit turns
  // "second" into "again".
  const SubActivity first{.ID = "S1", .Name = "first"};
  const SubActivity second{.ID = "S1", .Name = "second"};
  struct Case {
    const char* name;
    Activity activity;
    std::vector<ActivityUpdate> updates;
    Outcome want;
  } cases[] = {
      {"edit and remove take the first with the ID",
       {.SubActivities = std::vector<SubActivity>{first, second}},
       {{.EditSub = SubActivity{.ID = "S1", .Name = "edited"}}, {.RemoveSub = "S1"},
        {.EditSub = SubActivity{.ID = "S1", .Name = "again", .Value = 2}}},
       {.changed = true, .activity = {.SubActivities = std::vector<SubActivity>{{.ID = "S1", .Name = "again", .Value = 2}}}}},
      {"an added sub-activity gets a new ID, so the client's is not found",
       {}, {{.AddSub = SubActivity{.ID = "S9"}}, {.RemoveSub = "S9"}}, {.error = "404 Sub-activity you're trying to remove not found"}},
      {"the last copy removed, the next edit fails",
       {.SubActivities = std::vector<SubActivity>{first, second}},
       {{.RemoveSub = "S1"}, {.RemoveSub = "S1"}, {.EditSub = SubActivity{.ID = "S1"}}},
       {.error = "404 Sub-activity you're trying to edit not found"}},
      {"a null list stays null without an added sub-activity",
       {}, {{.SetName = "n"}}, {.changed = true, .activity = {.Name = "n"}}},
      {"a list emptied stays a list",
       {.SubActivities = std::vector<SubActivity>{first}}, {{.RemoveSub = "S1"}},
       {.changed = true, .activity = {.SubActivities = std::vector<SubActivity>{}}}},
  };
  for (const auto& c : cases) {
    for (bool padded : {false, true}) {
      std::vector<ActivityUpdate> updates = c.updates;
      // The appended updates are default ones that ask for nothing, so the expected outcome stays
      // the same while a list of 1 grows to 13.
      if (padded) updates.resize(updates.size() + 12);
      const Outcome got = AtOnce(c.activity, updates);
      EXPECT_EQ(got.error, c.want.error) << c.name;
      EXPECT_TRUE(got == c.want) << c.name << (padded ? ", padded" : "");
      // The expectation written by hand must also hold for the reference run, so a wrong
      // expectation cannot go unnoticed.
      EXPECT_TRUE(got == OneByOne(c.activity, updates)) << c.name;
    }
  }
}

}  // namespace
}  // namespace tidewren::models
