// The activity rules of ActivityService against the in-memory store: ownership, fresh IDs and
// the in-use rule of a removal.
#include "services/activity.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/fake_database.h"
#include "support/tw_error.h"

namespace tidewren::services {
namespace {

using testing::ExpectTW;

const models::User kAnn{"ann", "ann", std::nullopt};
const models::User kBob{"bob", "bob", std::nullopt};

class ActivityServiceTest : public ::testing::Test {
 protected:
  // A stored period of `owner` with a goal for `activity`.
  void Goal(const std::string& period, const std::string& owner, const std::string& activity) {
    models::Period p;
    p.ID = period;
    p.UserID = owner;
    p.Goals = std::vector<models::PeriodGoal>{{"G1", activity, 1, std::nullopt}};
    ASSERT_TRUE(db->Periods().Insert(p).has_value());
  }

  std::shared_ptr<tidewren::testing::FakeDatabase> db = std::make_shared<tidewren::testing::FakeDatabase>();
  ActivityService service{db};
};

TEST_F(ActivityServiceTest, CreateMakesAFreshActivityOfTheUserThatOnlyTheUserReaches) {
  models::Activity in{.ID = "mine", .UserID = "bob", .Name = "run"};
  auto made = service.Create(kAnn, in);
  ASSERT_TRUE(made.has_value());
  EXPECT_NE(made->ID, "mine");
  EXPECT_EQ(made->UserID, "ann");
  EXPECT_EQ(service.Get(kAnn, made->ID)->Name, "run");
  ExpectTW(service.Get(kBob, made->ID), 404, "Activity not found");
  ExpectTW(service.Update(kBob, made->ID, {}), 404, "Activity not found");
  ExpectTW(service.Remove(kBob, made->ID), 404, "Activity not found");
}

// Only a stored period of the owner keeps an activity; the store is not asked to remove it then.
TEST_F(ActivityServiceTest, RemoveRefusesOnlyWhileAPeriodOfTheOwnerUsesIt) {
  auto made = service.Create(kAnn, models::Activity{.Name = "run"});
  ASSERT_TRUE(made.has_value());
  Goal("P1", "ann", made->ID);
  Goal("P2", "bob", made->ID);
  db->ResetCalls();
  ExpectTW(service.Remove(kAnn, made->ID), 412, "You cannot delete an activity that's in use.");
  EXPECT_EQ(db->Calls("Activities.RemoveUnused"), 0);

  ASSERT_TRUE(db->Periods().Remove(models::Period{.ID = "P1", .UserID = "ann"}).has_value());
  auto removed = service.Remove(kAnn, made->ID);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->ID, made->ID);
  ExpectTW(service.Get(kAnn, made->ID), 404, "Activity not found");
}

}  // namespace
}  // namespace tidewren::services
