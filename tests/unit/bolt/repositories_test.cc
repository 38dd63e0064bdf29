// What only the embedded driver does: records and index entries live apart, so an index may
// list an ID whose record is gone. The repository contract itself is tested against every
// driver in tests/unit/repositories.
#include <gtest/gtest.h>

#include "database/drivers/bolt/activity.h"
#include "database/drivers/bolt/period.h"
#include "database/drivers/bolt/user.h"
#include "database/drivers/bolt/usersession.h"
#include "temp_dir.h"

namespace tidewren::bolt {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Takes the whole result of a list call and dereferences it, so the result must hold a list.
std::vector<std::string> IDs(const auto& records) {
  std::vector<std::string> out;
  for (const auto& r : *records) out.push_back(r.ID);
  return out;
}

// The four repositories over one fresh store, made in start-up order.
class RepoTest : public ::testing::Test {
 protected:
  // Opened here and not in a member initializer, because a fatal failure in SetUp keeps the test
  // body from running with null repositories.
  void SetUp() override {
    auto s = kv::Store::Open(dir.File("repo.db"), 0700, 1s);
    ASSERT_TRUE(s.has_value());
    store = *s;
    users = std::move(newUserRepository(store).value());
    sessions = std::move(newUserSessionRepository(store).value());
    periods = std::move(newPeriodRepository(store).value());
    activities = std::move(newActivityRepository(store).value());
  }

  // Deletes a record behind the repository's back, leaving its index entries.
  void DeleteRaw(std::string_view bucket, std::string_view id) {
    // The bucket must be one that a repository has already made, as the lookup is dereferenced
    // directly. Delete also succeeds for an ID that is not there, so a mistyped ID would not be
    // reported.
    ASSERT_TRUE(store->Update([&](kv::Tx& tx) { return (*tx.RootBucket(bucket))->Delete(id); }).has_value());
  }

  static models::Activity Activity(std::string id, std::string user, std::string name = "act") {
    return models::Activity{std::move(id), std::move(user), std::move(name), "icon", 1,
                            std::vector<models::SubActivity>{{"S1", "sub", "km", 2.5}}};
  }

  // Makes one goal per entry of goalActivities, numbered from G1: {"A1"} gives a single goal G1
  // that names A1. For an empty list Goals stays unset, which differs from being set and empty.
  static models::Period Period(std::string id, std::string user, std::vector<std::string> goalActivities = {}) {
    models::Period p;
    p.ID = std::move(id);
    p.UserID = std::move(user);
    p.Name = "period";
    p.From = chrono::Time(1577836800, 0).Local();
    p.Tags = std::vector<std::string>{"t"};
    p.Logs = std::vector<models::PeriodLog>{};
    if (!goalActivities.empty()) {
      p.Goals.emplace();
      int n = 0;
      for (auto& a : goalActivities) p.Goals->push_back({"G" + std::to_string(++n), a, 0, std::nullopt});
    }
    return p;
  }

  // Members are destroyed in reverse order: the repositories, then the store handle, then the
  // directory. Keep dir above the store so the files are not removed while it is held.
  TempDir dir;
  std::shared_ptr<kv::Store> store;
  std::unique_ptr<userRepository> users;
  std::unique_ptr<userSessionRepository> sessions;
  std::unique_ptr<periodRepository> periods;
  std::unique_ptr<activityRepository> activities;
};

TEST_F(RepoTest, SessionListFailsOnAMissingRecord) {
  ASSERT_TRUE(sessions->Save({"S1", "u1", {}}).has_value());
  DeleteRaw("UserSession", "S1");
  auto list = sessions->ListUser({"u1", "u1", std::nullopt});
  ASSERT_FALSE(list.has_value());
  EXPECT_FALSE(list.error().IsTW());
}

TEST_F(RepoTest, ListsSkipAnIndexedRecordThatIsGone) {
  const models::User u1{"u1", "u1", std::nullopt};
  ASSERT_TRUE(activities->Insert(Activity("A1", "u1")).has_value());
  ASSERT_TRUE(activities->Insert(Activity("A2", "u1")).has_value());
  ASSERT_TRUE(periods->Insert(Period("P1", "u1", {"A1"})).has_value());
  ASSERT_TRUE(periods->Insert(Period("P2", "u1", {"A1"})).has_value());
  DeleteRaw("Activity", "A1");
  DeleteRaw("Period", "P1");
  EXPECT_EQ(IDs(activities->ListUser(u1)), std::vector<std::string>{"A2"});
  EXPECT_EQ(IDs(periods->ListUser(u1)), std::vector<std::string>{"P2"});
  EXPECT_EQ(IDs(periods->ListActivity(Activity("A1", "u1"))), std::vector<std::string>{"P2"});
}

// An index entry naming a period whose record is gone keeps no activity, as the lists skip it;
// a stored period of the owner still does.
TEST_F(RepoTest, RemoveUnusedCountsOnlyStoredPeriods) {
  ASSERT_TRUE(activities->Insert(Activity("A1", "u1")).has_value());
  ASSERT_TRUE(activities->Insert(Activity("A2", "u1")).has_value());
  ASSERT_TRUE(periods->Insert(Period("P1", "u1", {"A1"})).has_value());
  ASSERT_TRUE(periods->Insert(Period("P2", "u1", {"A2"})).has_value());
  DeleteRaw("Period", "P1");
  ASSERT_TRUE(periods->ListActivity(Activity("A1", "u1"))->empty());
  EXPECT_TRUE(activities->RemoveUnused(Activity("A1", "u1")).has_value());
  EXPECT_FALSE(activities->FindID("A1").has_value());
  auto used = activities->RemoveUnused(Activity("A2", "u1"));
  ASSERT_FALSE(used.has_value());
  EXPECT_EQ(used.error().TW()->Code(), 412);
}

}  // namespace
}  // namespace tidewren::bolt
