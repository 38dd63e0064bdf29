/*
 * Exercises one activity in memory: applying a single update, generating IDs, finding a
 * sub-activity and ordering by name. Most tests start from Running(), change that copy, and then
 * compare it with a second fresh copy or look at single fields. ApplyUpdate returns either a
 * changed flag or an error, so a test checks which one it holds before reading the flag. Generated
 * IDs are not known beforehand and are therefore checked by length and prefix.
 */
#include "models/activity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "support/tw_error.h"

namespace tidewren::models {
namespace {

using tidewren::testing::IsTWError;

// Builds a new value on each call, so a test can change its copy freely and still get an untouched
// one to compare with. Tests count on AS1 standing before AS2, and on both IDs sharing the prefix
// AS.
Activity Running() {
  return Activity{.ID = "A1",
                  .UserID = "ann",
                  .Name = "Running",
                  .Icon = "run",
                  .DailyBonus = 5,
                  .SubActivities = std::vector<SubActivity>{
                      {.ID = "AS1", .Name = "road", .UnitName = "km", .Value = 1.5},
                      {.ID = "AS2", .Name = "trail", .UnitName = "km", .Value = 2},
                  }};
}

// A null list gives no IDs. value_or returns a copy, which the range-for keeps alive until the
// loop ends.
std::vector<std::string> SubIDs(const Activity& a) {
  std::vector<std::string> ids;
  for (const auto& s : a.SubActivities.value_or(std::vector<SubActivity>{})) ids.push_back(s.ID);
  return ids;
}

// The edit runs before the removal: when both name AS1 the update succeeds and AS1 is gone, while
// removing first would leave the edit nothing to find. An edit takes over unset fields too, so
// "hill" ends with a default UnitName and Value.
TEST(ActivityApplyUpdate, StepsAndChangedFlag) {
  struct Case {
    const char* name;
    ActivityUpdate update;
    bool changed;
    std::function<void(Activity&)> want;  // the expected change, applied to a fresh activity
  } cases[] = {
      {"nothing", {}, false, [](Activity&) {}},
      {"same name still a change", {.SetName = "Running"}, true, [](Activity&) {}},
      {"empty name", {.SetName = ""}, true, [](Activity& a) { a.Name = ""; }},
      {"icon and bonus", {.SetIcon = "shoe", .SetDailyBonus = -3}, true,
       [](Activity& a) {
         a.Icon = "shoe";
         a.DailyBonus = -3;
       }},
      {"edit replaces the whole record but the ID", {.EditSub = SubActivity{.ID = "AS2", .Name = "hill"}}, true,
       [](Activity& a) { (*a.SubActivities)[1] = SubActivity{.ID = "AS2", .Name = "hill"}; }},
      {"edit then remove the same", {.EditSub = SubActivity{.ID = "AS1", .Name = "x"}, .RemoveSub = "AS1"}, true,
       [](Activity& a) { a.SubActivities->erase(a.SubActivities->begin()); }},
      {"remove keeps the order of the rest", {.RemoveSub = "AS1"}, true,
       [](Activity& a) { a.SubActivities->erase(a.SubActivities->begin()); }},
  };
  for (auto& c : cases) {
    Activity a = Running();
    auto got = a.ApplyUpdate(c.update);
    // The message is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.changed) << c.name;
    Activity want = Running();
    c.want(want);
    // Comparing the whole record also catches a change to a field that the update did not name.
    EXPECT_EQ(a, want) << c.name;
  }
}

// IDs must match as whole text: "AS" finds neither AS1 nor AS2. The ID "mine" sent with an added
// sub-activity is not kept, so removing "mine" in the same update fails as well.
TEST(ActivityApplyUpdate, Errors) {
  const std::string edit = "Sub-activity you're trying to edit not found";
  const std::string remove = "Sub-activity you're trying to remove not found";
  struct Case {
    const char* name;
    ActivityUpdate update;
    std::string text;
  } cases[] = {
      {"edit of a missing sub-activity after a name", {.EditSub = SubActivity{.ID = "nope"}, .SetName = "x"}, edit},
      {"remove of a missing sub-activity", {.RemoveSub = "nope"}, remove},
      {"remove by prefix is no match", {.RemoveSub = "AS"}, remove},
      {"added sub-activity has a new ID", {.AddSub = SubActivity{.ID = "mine"}, .RemoveSub = "mine"}, remove},
  };
  for (const auto& c : cases) {
    Activity a = Running();
    auto got = a.ApplyUpdate(c.update);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(IsTWError(got.error(), 404, c.text)) << c.name;
  }

  Activity empty;  // null list
  // An empty ID still asks for an edit or a removal, so on a null list both calls fail instead of
  // doing nothing.
  EXPECT_FALSE(empty.ApplyUpdate({.EditSub = SubActivity{.ID = ""}}));
  EXPECT_FALSE(empty.ApplyUpdate({.RemoveSub = ""}));
}

// The sent ID AS1 is already taken by the first sub-activity. It must be replaced, while name,
// unit and value are kept.
TEST(ActivityApplyUpdate, AddSubGetsFreshIDAndGoesLast) {
  Activity a = Running();
  auto got = a.ApplyUpdate({.AddSub = SubActivity{.ID = "AS1", .Name = "track", .UnitName = "lap", .Value = 0.4}});
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got);
  ASSERT_EQ(a.SubActivities->size(), 3u);
  const SubActivity& added = a.SubActivities->back();
  EXPECT_EQ(added.ID.size(), 16u);
  // ApplyUpdate gives the prefix SA, whereas GenerateIDs below gives AS, so the two checks cannot
  // share one prefix.
  EXPECT_TRUE(added.ID.starts_with("SA")) << added.ID;
  EXPECT_EQ(added.Name, "track");
  EXPECT_EQ(added.UnitName, "lap");
  EXPECT_EQ(added.Value, 0.4);

  Activity empty;
  // Adding to a null list creates the list.
  ASSERT_TRUE(empty.ApplyUpdate({.AddSub = SubActivity{.Name = "only"}}));
  ASSERT_TRUE(empty.SubActivities);
  EXPECT_EQ(empty.SubActivities->size(), 1u);
}

TEST(ActivityGenerateIDs, ReplacesEveryID) {
  Activity a = Running();
  a.GenerateIDs();
  EXPECT_EQ(a.ID.size(), 12u);
  // Sub-activity IDs start with A too, so the second condition tells the two kinds apart.
  EXPECT_TRUE(a.ID.starts_with("A") && !a.ID.starts_with("AS")) << a.ID;
  auto ids = SubIDs(a);
  ASSERT_EQ(ids.size(), 2u);
  for (const auto& id : ids) {
    EXPECT_EQ(id.size(), 16u);
    EXPECT_TRUE(id.starts_with("AS")) << id;
  }
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(a.Name, "Running");

  Activity bare{.ID = "old"};
  bare.GenerateIDs();
  EXPECT_EQ(bare.ID.size(), 12u);
  // GenerateIDs leaves a null list null and does not turn it into an empty one.
  EXPECT_FALSE(bare.SubActivities);
}

TEST(ActivitySubActivity, FirstMatchAsReference) {
  Activity a = Running();
  // The duplicate goes in before a pointer is taken, because push_back may move the elements and
  // leave earlier pointers dangling.
  a.SubActivities->push_back({.ID = "AS2", .Name = "second trail"});
  EXPECT_EQ(a.SubActivity(""), nullptr);
  EXPECT_EQ(a.SubActivity("AS"), nullptr);
  SubActivity* s = a.SubActivity("AS2");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Name, "trail");
  // The lookup returns a pointer into the list, so writing through it changes the activity itself.
  s->Value = 9;
  EXPECT_EQ((*a.SubActivities)[1].Value, 9);

  const Activity& ca = a;
  // The const lookup must give the address of the stored element, not of a copy.
  EXPECT_EQ(ca.SubActivity("AS1"), &(*a.SubActivities)[0]);
  EXPECT_EQ(Activity{}.SubActivity("AS1"), nullptr);
}

TEST(ActivitiesByName, UnsignedByteOrder) {
  std::vector<Activity> list;
  // The escaped bytes are UTF-8 for a name that starts and ends with an accented e. Its first byte
  // is 0xC3, or 195, above 'z' at 122, so it sorts last. Compared as signed char it would be -61
  // and sort first.
  for (const char* n : {"b", "\xc3\xa9t\xc3\xa9", "B", "ab", "a", "z"}) list.push_back({.Name = n});
  std::sort(list.begin(), list.end(), ActivitiesByName);
  std::vector<std::string> names;
  for (const auto& a : list) names.push_back(a.Name);
  // "B" (66) comes before "a" (97) because case is not folded, and "a" comes before "ab" because a
  // prefix sorts first.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "ab", "b", "z", "\xc3\xa9t\xc3\xa9"}));
}

}  // namespace
}  // namespace tidewren::models
