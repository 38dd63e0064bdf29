// The fake store keeps the contract the services rely on.
#include "support/fake_database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidewren::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Reduces records to their IDs in the given order, so ElementsAre can check both content and order
// of a list.
template <class T>
std::vector<std::string> IDs(const std::vector<T>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.ID);
  return out;
}

// Derives goal IDs from the activity: "A1" gives goal "GA1". Goals is made present even for an
// empty activity list, and repeated activities are kept, so the index's handling of duplicates can
// be tested.
models::Period PeriodWithGoals(std::string id, std::string user, std::vector<std::string> activities) {
  models::Period p{.ID = std::move(id), .UserID = std::move(user)};
  p.Goals.emplace();
  for (auto& a : activities) p.Goals->push_back(models::PeriodGoal{.ID = "G" + a, .ActivityID = a});
  return p;
}

TEST(FakeIndexTest, KeepsPlaceForKeptValuesAndAppendsNewOnes) {
  FakeIndex idx;
  idx.Set("a", {"u1"});
  idx.Set("b", {"u1"});
  // Setting the same value again must not move "a" behind "b".
  idx.Set("a", {"u1"});
  EXPECT_THAT(idx.Get("u1"), ElementsAre("a", "b"));
  // Leaving "u1" and coming back counts as getting the value anew, so "a" now follows "b".
  idx.Set("a", {"u2"});
  idx.Set("a", {"u1"});
  EXPECT_THAT(idx.Get("u1"), ElementsAre("b", "a"));
  EXPECT_THAT(idx.Get("u2"), IsEmpty());
  // An empty value takes "b" out of "u1" just as no values do for "a", and it cannot be looked up
  // afterwards.
  idx.Set("b", {""});
  idx.Set("a", {});
  EXPECT_THAT(idx.Get("u1"), IsEmpty());
  EXPECT_THAT(idx.Get(""), IsEmpty());
}

TEST(FakeDatabaseTest, NotFoundKindsAndConditionalSaves) {
  FakeDatabase db;
  EXPECT_EQ(db.Users().FindID("x").error().TW()->Text(), "User not found");
  EXPECT_EQ(db.UserSessions().FindID("x").error().TW()->Text(), "Session not found");
  EXPECT_EQ(db.Activities().FindID("x").error().TW()->Text(), "Activity not found");
  EXPECT_EQ(db.Periods().FindID("x").error().TW()->Text(), "Period not found");

  EXPECT_EQ(db.Users().SaveIfAbsent({.ID = "u", .Name = "first"}), true);
  EXPECT_EQ(db.Users().SaveIfAbsent({.ID = "u", .Name = "second"}), false);
  EXPECT_EQ(db.Users().FindID("u")->Name, "first");

  models::UserSession s{.ID = "S1", .UserID = "u"};
  EXPECT_EQ(db.UserSessions().SaveIfPresent(s), false);
  EXPECT_FALSE(db.UserSessions().FindID("S1"));
  ASSERT_TRUE(db.UserSessions().Save(s));
  ASSERT_TRUE(db.UserSessions().Save({.ID = "S2", .UserID = "u"}));
  s.Expires = chrono::Time(100, 0);
  EXPECT_EQ(db.UserSessions().SaveIfPresent(s), true);
  EXPECT_EQ(db.UserSessions().FindID("S1")->Expires, s.Expires);
  EXPECT_THAT(IDs(*db.UserSessions().ListUser({.ID = "u"})), ElementsAre("S1", "S2"));
  ASSERT_TRUE(db.UserSessions().RemoveUser({.ID = "u"}));
  EXPECT_THAT(*db.UserSessions().List(), IsEmpty());
}

TEST(FakeDatabaseTest, InjectedFaultsHitOnlyTheNextCall) {
  FakeDatabase db;
  db.FailNext("Users.Save", "boom");
  auto failed = db.Users().Save({.ID = "u"});
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().IsTW());
  EXPECT_EQ(failed.error().Text(), "boom");
  EXPECT_FALSE(db.Users().FindID("u"));
  EXPECT_TRUE(db.Users().Save({.ID = "u"}));
  EXPECT_EQ(db.Calls("Users.Save"), 2);
  EXPECT_EQ(db.Calls(), 3);
}

TEST(FakeDatabaseTest, ActivityUpdateStoresNothingOnErrorOrWithoutChange) {
  FakeDatabase db;
  models::Activity a{.ID = "A1", .UserID = "u", .Name = "run"};
  ASSERT_TRUE(db.Activities().Insert(a));

  std::vector<models::ActivityUpdate> failing{{.SetName = "walk"}, {.RemoveSub = "nope"}};
  EXPECT_FALSE(db.Activities().Update(a, failing));
  EXPECT_EQ(db.Activities().FindID("A1")->Name, "run");

  // The stored record counts, not the caller's copy.
  models::Activity stale = a;
  stale.Name = "stale";
  auto same = db.Activities().Update(stale, {});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->Name, "run");

  auto renamed = db.Activities().Update(stale, {{.SetName = "walk"}});
  ASSERT_TRUE(renamed);
  EXPECT_EQ(db.Activities().FindID("A1")->Name, "walk");
  EXPECT_EQ(db.Activities().Update({.ID = "A9"}, {}).error().TW()->Code(), 404);
}

TEST(FakeDatabaseTest, RemoveUnusedRefusesActivitiesInUseByTheOwner) {
  FakeDatabase db;
  ASSERT_TRUE(db.Activities().Insert({.ID = "A1", .UserID = "u"}));
  ASSERT_TRUE(db.Periods().Insert(PeriodWithGoals("P1", "other", {"A1"})));
  EXPECT_THAT(IDs(*db.Periods().ListActivity({.ID = "A1"})), ElementsAre("P1"));
  ASSERT_TRUE(db.Periods().Insert(PeriodWithGoals("P2", "u", {"A1", "A2", "A1"})));

  auto refused = db.Activities().RemoveUnused({.ID = "A1", .UserID = "u"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().TW()->Code(), 412);
  EXPECT_EQ(refused.error().TW()->Text(), "You cannot delete an activity that's in use.");
  EXPECT_TRUE(db.Activities().FindID("A1"));

  ASSERT_TRUE(db.Periods().Insert(PeriodWithGoals("P2", "u", {"A2"})));
  EXPECT_THAT(IDs(*db.Periods().ListActivity({.ID = "A1"})), ElementsAre("P1"));
  EXPECT_TRUE(db.Activities().RemoveUnused({.ID = "A1", .UserID = "u"}));
  EXPECT_THAT(*db.Activities().ListUser({.ID = "u"}), IsEmpty());
}

TEST(FakeDatabaseTest, PeriodChangeIsAllOrNothingAndReadsTheFake) {
  FakeDatabase db;
  ASSERT_TRUE(db.Periods().Insert(PeriodWithGoals("P1", "u", {"A1"})));
  ASSERT_TRUE(db.Activities().Insert({.ID = "A1", .UserID = "u", .Name = "run"}));

  auto failed = db.Periods().Update("P1", [](models::Period& p, repositories::Reads&) -> twerrors::Result<bool> {
    p.Goals->clear();
    return twerrors::Fault("no score");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(db.Periods().FindID("P1")->Goals->size(), 1u);

  auto updated = db.Periods().Update("P1", [](models::Period& p, repositories::Reads& reads) -> twerrors::Result<bool> {
    auto activity = reads.FindActivity("A1");
    if (!activity) return twerrors::Fail(activity.error());
    EXPECT_EQ(reads.FindActivity("nope").error().TW()->Text(), "Activity not found");
    p.Name = activity->Name;
    p.Goals->clear();
    p.ShouldReScore = true;
    return true;
  });
  ASSERT_TRUE(updated);
  EXPECT_TRUE(updated->ShouldReScore);
  auto stored = db.Periods().FindID("P1");
  EXPECT_EQ(stored->Name, "run");
  EXPECT_FALSE(stored->ShouldReScore);
  EXPECT_THAT(*db.Periods().ListActivity({.ID = "A1"}), IsEmpty());

  EXPECT_EQ(db.Periods().Update("nope", [](models::Period&, repositories::Reads&) { return twerrors::Result<bool>(true); })
                .error()
                .TW()
                ->Text(),
            "Period not found");
}

}  // namespace
}  // namespace tidewren::testing
