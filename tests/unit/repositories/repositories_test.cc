// The repository contract, run against every driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string_view>
#include <thread>

#include "backend.h"
#include "support/tw_error.h"

namespace tidewren::repotest {
namespace {

using twerrors::Result;

// The result is dereferenced without a check, so pass only listings expected to succeed. Order is
// kept as returned, which is what lets the tests compare list order as well as membership.
std::vector<std::string> IDs(const auto& records) {
  std::vector<std::string> out;
  for (const auto& r : *records) out.push_back(r.ID);
  return out;
}

using testing::ExpectTW;

// Equal arguments give equal activities, so a test can rebuild one with the same call and compare
// it whole with what the store returns. The single sub-activity S1 is counted on by the update
// tests and by the concurrent one.
models::Activity Activity(std::string id, std::string user, std::string name = "act") {
  return models::Activity{std::move(id), std::move(user), std::move(name), "icon", 1,
                          std::vector<models::SubActivity>{{"S1", "sub", "km", 2.5}}};
}

// Goals are numbered from G1 in the order given, repeats included: {"X", "Y", "X"} becomes G1 for
// X, G2 for Y and G3 for X. Without activities Goals stays unset, which is not the same as an
// empty list. The one tag "t" is the base that the tag tests append to.
models::Period Period(std::string id, std::string user, std::vector<std::string> goalActivities = {}) {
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

// The owner most listings ask for; records of u2 are added beside its own to show that they stay
// out.
const models::User kU1{"u1", "u1", std::nullopt};

// The cases of the contract the fake does not keep, with the reason: it stores no bytes,
// so it neither refuses what the drivers cannot encode nor shows a stored form.
const std::map<std::string_view, std::string_view> kFakeDiverges = {
    {"Users", "refuses no record the drivers cannot encode"},
    {"ActivitiesOfAUser", "refuses no record the drivers cannot encode"},
    {"ActivityUpdatesWriteOnlyChanges", "no stored form"},
    {"PeriodWithAnEmptyGoalActivity", "keeps an empty goal list that the drivers store as none"},
    {"PeriodUpdatesWriteOnlyChanges", "no stored form"},
    {"InsertAllStoresNothingWhenOneRecordCannotBeStored", "refuses no record the drivers cannot encode"},
};

// The four repositories of one driver (or the fake) over a fresh, empty store.
class RepositoryTest : public StoreTest {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const auto diverges = kFakeDiverges.find(std::string_view(name).substr(0, name.find('/')));
    if (GetParam() == "fake" && diverges != kFakeDiverges.end()) GTEST_SKIP() << "the fake " << diverges->second;
    StoreTest::SetUp();
  }
  repositories::UserRepository& users() { return db->Users(); }
  repositories::UserSessionRepository& sessions() { return db->UserSessions(); }
  repositories::ActivityRepository& activities() { return db->Activities(); }
  repositories::PeriodRepository& periods() { return db->Periods(); }
};

// ---- users ----

TEST_P(RepositoryTest, Users) {
  EXPECT_TRUE(users().List()->empty());
  ExpectTW(users().FindID(""), 404, "User not found");
  ExpectTW(users().FindID("bob"), 404, "User not found");

  ASSERT_TRUE(users().Save({"bob", "bob", "h1"}).has_value());
  ASSERT_TRUE(users().Save({"bob", "bob", "h2"}).has_value());
  ASSERT_TRUE(users().Save({"Ann", "Ann", std::nullopt}).has_value());
  ASSERT_TRUE(users().Save({"\xc3\xa9ve", "\xc3\xa9ve", std::nullopt}).has_value());
  EXPECT_EQ(users().FindID("bob")->Hash, "h2");
  EXPECT_EQ(users().FindID("Ann")->Hash, std::nullopt);
  // Unsigned byte order: capitals, then lower case, then bytes above 0x7f.
  EXPECT_EQ(IDs(users().List()), (std::vector<std::string>{"Ann", "bob", "\xc3\xa9ve"}));

  ASSERT_TRUE(users().Remove({"bob", "", std::nullopt}).has_value());
  ASSERT_TRUE(users().Remove({"nobody", "", std::nullopt}).has_value());
  ExpectTW(users().FindID("bob"), 404, "User not found");

  // Names are bytes: one with a NUL byte inside is a name of its own.
  const std::string withNul("ann\0x", 5);
  ASSERT_TRUE(users().Save({withNul, withNul, "n"}).has_value());
  EXPECT_EQ(users().FindID(withNul)->ID, withNul);
  ExpectTW(users().FindID("ann"), 404, "User not found");

  ExpectTW(users().Save({std::string(600, 'n'), "long", std::nullopt}), 400,
           "Key is too long for the store (at most 511 bytes)");
  ExpectTW(users().FindID(std::string(600, 'n')), 404, "User not found");
  EXPECT_TRUE(users().Save({std::string(511, 'n'), "longest", std::nullopt}).has_value());
}

TEST_P(RepositoryTest, SaveIfAbsentKeepsTheFirstUser) {
  EXPECT_EQ(users().SaveIfAbsent({"ann", "ann", "first"}), true);
  EXPECT_EQ(users().SaveIfAbsent({"ann", "ann", "second"}), false);
  EXPECT_EQ(users().FindID("ann")->Hash, "first");
}

// ---- sessions ----

TEST_P(RepositoryTest, SessionsOfAUser) {
  const models::UserSession s1{"S1", "u1", chrono::Time(1577836800, 0).Local()};
  const models::UserSession s2{"S2", "u1", chrono::Time(1577836900, 123).Local()};
  EXPECT_TRUE(sessions().ListUser(kU1)->empty());
  ASSERT_TRUE(sessions().Save(s2).has_value());
  ASSERT_TRUE(sessions().Save(s1).has_value());
  ASSERT_TRUE(sessions().Save({"S3", "u2", {}}).has_value());
  EXPECT_EQ(IDs(sessions().ListUser(kU1)), (std::vector<std::string>{"S2", "S1"}));  // first-saved order
  EXPECT_EQ(IDs(sessions().List()), (std::vector<std::string>{"S1", "S2", "S3"}));     // key order
  EXPECT_EQ(*sessions().FindID("S1"), s1);
  EXPECT_EQ(*sessions().FindID("S2"), s2);

  // Saving again with a later expiry keeps the session's place.
  ASSERT_TRUE(sessions().Save({"S2", "u1", s2.Expires.AddSeconds(60)}).has_value());
  EXPECT_EQ(IDs(sessions().ListUser(kU1)), (std::vector<std::string>{"S2", "S1"}));
  // Moving it to another user and back puts it last.
  ASSERT_TRUE(sessions().Save({"S2", "u2", s2.Expires}).has_value());
  EXPECT_EQ(IDs(sessions().ListUser(kU1)), std::vector<std::string>{"S1"});
  ASSERT_TRUE(sessions().Save({"S2", "u1", s2.Expires}).has_value());
  EXPECT_EQ(IDs(sessions().ListUser(kU1)), (std::vector<std::string>{"S1", "S2"}));

  ASSERT_TRUE(sessions().Remove(s1).has_value());
  ASSERT_TRUE(sessions().Remove({"missing", "u1", {}}).has_value());
  EXPECT_EQ(IDs(sessions().ListUser(kU1)), std::vector<std::string>{"S2"});

  ASSERT_TRUE(sessions().RemoveUser(kU1).has_value());
  EXPECT_TRUE(sessions().ListUser(kU1)->empty());
  ExpectTW(sessions().FindID("S2"), 404, "Session not found");
  EXPECT_TRUE(sessions().FindID("S3").has_value());
}

TEST_P(RepositoryTest, SessionsWithoutAUserAreNeverListed) {
  ASSERT_TRUE(sessions().Save({"S1", "", {}}).has_value());
  EXPECT_TRUE(sessions().ListUser({"", "", std::nullopt})->empty());
  ASSERT_TRUE(sessions().RemoveUser({"", "", std::nullopt}).has_value());
  EXPECT_TRUE(sessions().FindID("S1").has_value());
}

TEST_P(RepositoryTest, SaveIfPresentNeverBringsASessionBack) {
  const models::UserSession s{"S1", "u1", chrono::Time(1577836800, 0).Local()};
  EXPECT_EQ(sessions().SaveIfPresent(s), false);
  ExpectTW(sessions().FindID("S1"), 404, "Session not found");
  EXPECT_TRUE(sessions().ListUser(kU1)->empty());

  ASSERT_TRUE(sessions().Save(s).has_value());
  ASSERT_TRUE(sessions().Save({"S2", "u1", s.Expires}).has_value());
  const models::UserSession later{"S1", "u1", s.Expires.AddSeconds(3600)};
  EXPECT_EQ(sessions().SaveIfPresent(later), true);
  EXPECT_EQ(*sessions().FindID("S1"), later);
  EXPECT_EQ(IDs(sessions().ListUser(kU1)), (std::vector<std::string>{"S1", "S2"}));  // its place kept
}

// A login beyond the cap removes the user's oldest sessions, records and list entries alike,
// and leaves other users' sessions alone; logins racing each other never leave more.
TEST_P(RepositoryTest, CreatedSessionsAreCappedOldestFirst) {
  ASSERT_TRUE(sessions().Save({"B1", "u2", {}}).has_value());
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(sessions().Create({"S" + std::to_string(i), "u1", {}}, 3).has_value());
  EXPECT_EQ(IDs(sessions().ListUser(kU1)), (std::vector<std::string>{"S3", "S4", "S5"}));
  EXPECT_EQ(IDs(sessions().List()), (std::vector<std::string>{"B1", "S3", "S4", "S5"}));
  // Extending a session keeps its place, so it is still the oldest.
  ASSERT_EQ(sessions().SaveIfPresent({"S3", "u1", chrono::Time(1900000000, 0).Local()}), true);
  ASSERT_TRUE(sessions().Create({"S6", "u1", {}}, 3).has_value());
  EXPECT_EQ(IDs(sessions().ListUser(kU1)), (std::vector<std::string>{"S4", "S5", "S6"}));
  ASSERT_TRUE(sessions().Create({"S7", "u1", {}}, 0).has_value());  // counts as 1
  EXPECT_EQ(IDs(sessions().ListUser(kU1)), std::vector<std::string>{"S7"});

  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 8; ++i) {
        auto st = sessions().Create({"R" + std::to_string(t) + "-" + std::to_string(i), "u1", {}}, 4);
        EXPECT_TRUE(st.has_value()) << st.error().Text();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(sessions().ListUser(kU1)->size(), 4u);
  EXPECT_EQ(sessions().List()->size(), 5u);
}

// ---- idempotency keys ----

// A receipt of u1's key `key`, made at `created`, live for 100 s, its answer naming the record.
repositories::Receipt Receipt(const std::string& key, std::int64_t created, std::size_t keep = 10) {
  repositories::Receipt r;
  r.Key = {.UserID = "u1", .Key = key, .Digest = std::string(32, 'd'), .Created = created, .Expires = created + 100};
  r.Keep = keep;
  r.OfActivity = [](const models::Activity& a) -> Result<models::IdempotentAnswer> {
    return models::IdempotentAnswer{.Status = 200, .ContentType = "text/plain", .Body = a.ID + " " + a.Name};
  };
  return r;
}

TEST_P(RepositoryTest, KeysAreStoredWithTheirWritesOnlyCappedAndSwept) {
  repositories::IdempotencyRepository* keys = db->Keys();
  if (!keys) GTEST_SKIP() << "the fake keeps no keys";
  auto body = [&](const std::string& key) -> std::string {
    auto found = keys->Find("u1", key);
    EXPECT_TRUE(found.has_value());
    return found && *found ? (*found)->Answer.Body : "<none>";
  };
  const repositories::Receipt k1 = Receipt("k1", 1000);
  ASSERT_TRUE(activities().Insert(Activity("A1", "u1"), &k1).has_value());
  EXPECT_EQ(body("k1"), "A1 act");
  EXPECT_EQ(k1.Made()->Body, "A1 act");
  // The key is live: a second write under it writes nothing.
  ExpectTW(activities().Insert(Activity("A2", "u1"), &k1), 409,
           "A request with this Idempotency-Key is still running; try again later");
  ExpectTW(activities().FindID("A2"), 404, "Activity not found");
  // A failed write stores no key: a condition that no longer holds, and the answer is made
  // from the record as the update leaves it.
  const repositories::Condition stale{{"\"0\""}};
  const repositories::Receipt k2 = Receipt("k2", 1001);
  const std::vector<models::ActivityUpdate> rename{{.SetName = std::string("new")}};
  ExpectTW(activities().Update(Activity("A1", "u1"), rename, &stale, &k2), 412, "The record has changed since it was read");
  EXPECT_EQ(body("k2"), "<none>");
  const repositories::Condition now{{*repositories::RecordTag(*activities().FindID("A1"))}};
  ASSERT_TRUE(activities().Update(Activity("A1", "u1"), rename, &now, &k2).has_value());
  EXPECT_EQ(body("k2"), "A1 new");
  // An update that changes nothing still stores its key.
  const repositories::Receipt k3 = Receipt("k3", 1002, 2);
  ASSERT_TRUE(activities().Update(Activity("A1", "u1"), rename, nullptr, &k3).has_value());
  EXPECT_EQ(body("k3"), "A1 new");
  // Past the cap (2 here) the oldest goes.
  EXPECT_EQ(body("k1"), "<none>");
  EXPECT_EQ(body("k2"), "A1 new");

  // Expired keys are swept, live ones stay; an expired key may be taken over.
  const repositories::Receipt late = Receipt("k4", 1050, 2);  // k2 goes past the cap
  ASSERT_TRUE(activities().Insert(Activity("A3", "u1"), &late).has_value());
  std::size_t swept = 0;
  std::string after;
  for (;;) {
    auto step = keys->RemoveExpired(1102, after, 1);
    ASSERT_TRUE(step.has_value()) << step.error().Text();
    swept += step->removed;
    if (!step->next) break;
    after = *step->next;
  }
  EXPECT_EQ(swept, 1u);  // k3, expired at 1102
  EXPECT_EQ(body("k3"), "<none>");
  EXPECT_EQ(body("k4"), "A3 act");
  const repositories::Receipt again = Receipt("k4", 1200);
  ASSERT_TRUE(activities().Insert(Activity("A4", "u1"), &again).has_value());
  EXPECT_EQ(body("k4"), "A4 act");

  // An account's removal takes its keys.
  ASSERT_TRUE(users().Save(kU1).has_value());
  ASSERT_EQ(db->Accounts().Remove("u1"), true);
  EXPECT_EQ(body("k4"), "<none>");
}

// ---- activities ----

TEST_P(RepositoryTest, ActivitiesOfAUser) {
  EXPECT_TRUE(activities().ListUser(kU1)->empty());
  ASSERT_TRUE(activities().Insert(Activity("A2", "u1")).has_value());
  ASSERT_TRUE(activities().Insert(Activity("A1", "u1")).has_value());
  ASSERT_TRUE(activities().Insert(Activity("B1", "u2")).has_value());
  EXPECT_EQ(IDs(activities().ListUser(kU1)), (std::vector<std::string>{"A2", "A1"}));
  EXPECT_EQ(IDs(activities().List()), (std::vector<std::string>{"A1", "A2", "B1"}));
  EXPECT_EQ(*activities().FindID("A1"), Activity("A1", "u1"));

  // Inserting under a taken ID replaces the record and lists it once, in its place.
  ASSERT_TRUE(activities().Insert(Activity("A2", "u1", "renamed")).has_value());
  EXPECT_EQ(IDs(activities().ListUser(kU1)), (std::vector<std::string>{"A2", "A1"}));
  EXPECT_EQ(activities().FindID("A2")->Name, "renamed");

  ASSERT_TRUE(activities().Remove(Activity("A2", "u1")).has_value());
  EXPECT_EQ(IDs(activities().ListUser(kU1)), std::vector<std::string>{"A1"});
  ExpectTW(activities().FindID("A2"), 404, "Activity not found");
  ExpectTW(activities().Insert(Activity("A3", std::string(512, 'u'))), 400,
           "Key is too long for the store (at most 511 bytes)");
}

TEST_P(RepositoryTest, ActivityUpdatesWriteOnlyChanges) {
  ASSERT_TRUE(activities().Insert(Activity("A1", "u1")).has_value());
  const std::string stored = Raw("Activity", "A1");
  models::Activity callers = Activity("A1", "u1", "caller's copy");

  // No updates, or updates that change nothing: the stored activity comes back as it is.
  for (const auto& updates : {std::vector<models::ActivityUpdate>{}, std::vector<models::ActivityUpdate>{{}}}) {
    auto r = activities().Update(callers, updates);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Name, "act");
    EXPECT_EQ(Raw("Activity", "A1"), stored);
  }

  // The second update fails: nothing of the first one is stored.
  models::ActivityUpdate rename, badEdit;
  rename.SetName = "new";
  badEdit.EditSub = models::SubActivity{"nope", "", "", 0};
  ExpectTW(activities().Update(callers, {rename, badEdit}), 404, "Sub-activity you're trying to edit not found");
  EXPECT_EQ(Raw("Activity", "A1"), stored);

  auto r = activities().Update(callers, {rename});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Name, "new");
  EXPECT_EQ(r->SubActivities, Activity("A1", "u1").SubActivities);  // the stored state, not the caller's
  EXPECT_EQ(activities().FindID("A1")->Name, "new");

  ASSERT_TRUE(activities().Remove(*r).has_value());
  ExpectTW(activities().Update(callers, {rename}), 404, "Activity not found");
  EXPECT_EQ(Raw("Activity", "A1"), "<none>");
}

TEST_P(RepositoryTest, RemoveUnusedCountsOnlyTheOwnersPeriods) {
  const models::Activity mine = Activity("A1", "u1");
  ASSERT_TRUE(activities().Insert(mine).has_value());
  ASSERT_TRUE(periods().Insert(Period("P1", "u1", {"A1"})).has_value());
  ExpectTW(activities().RemoveUnused(mine), 412, "You cannot delete an activity that's in use.");
  EXPECT_TRUE(activities().FindID("A1").has_value());

  // Another user's goal naming my activity does not keep it.
  ASSERT_TRUE(periods().Remove(Period("P1", "u1")).has_value());
  ASSERT_TRUE(periods().Insert(Period("P2", "u2", {"A1"})).has_value());
  ASSERT_TRUE(activities().RemoveUnused(mine).has_value());
  ExpectTW(activities().FindID("A1"), 404, "Activity not found");
  EXPECT_TRUE(activities().ListUser(kU1)->empty());
  EXPECT_TRUE(activities().RemoveUnused(mine).has_value());  // already gone: nothing to do
}

// ---- periods ----

TEST_P(RepositoryTest, PeriodsByActivity) {
  const models::Activity x = Activity("X", "u1"), y = Activity("Y", "u1"), z = Activity("Z", "u1");
  ASSERT_TRUE(periods().Insert(Period("P2", "u1", {"X"})).has_value());
  ASSERT_TRUE(periods().Insert(Period("P1", "u1", {"X", "Y", "X"})).has_value());
  EXPECT_EQ(IDs(periods().ListActivity(x)), (std::vector<std::string>{"P2", "P1"}));
  EXPECT_EQ(IDs(periods().ListActivity(y)), std::vector<std::string>{"P1"});
  EXPECT_EQ(IDs(periods().List()), (std::vector<std::string>{"P1", "P2"}));

  // Inserting again with other goals moves it between the entries; a value it keeps keeps
  // its place.
  ASSERT_TRUE(periods().Insert(Period("P2", "u1", {"Z", "X"})).has_value());
  EXPECT_EQ(IDs(periods().ListActivity(x)), (std::vector<std::string>{"P2", "P1"}));
  ASSERT_TRUE(periods().Insert(Period("P1", "u1", {"Z"})).has_value());
  EXPECT_EQ(IDs(periods().ListActivity(x)), std::vector<std::string>{"P2"});
  EXPECT_TRUE(periods().ListActivity(y)->empty());
  EXPECT_EQ(IDs(periods().ListActivity(z)), (std::vector<std::string>{"P2", "P1"}));
  EXPECT_EQ(IDs(periods().ListUser(kU1)), (std::vector<std::string>{"P2", "P1"}));

  ASSERT_TRUE(periods().Remove(Period("P1", "u1")).has_value());
  EXPECT_EQ(IDs(periods().ListActivity(z)), std::vector<std::string>{"P2"});
  EXPECT_EQ(IDs(periods().ListUser(kU1)), std::vector<std::string>{"P2"});
  ExpectTW(periods().FindID("P1"), 404, "Period not found");
  ASSERT_TRUE(periods().Remove(Period("P1", "u1")).has_value());  // a missing one is no error
}

TEST_P(RepositoryTest, GoalUpdatesMoveThePeriodBetweenActivities) {
  const models::Activity x = Activity("X", "u1");
  ASSERT_TRUE(periods().Insert(Period("P1", "u1")).has_value());
  ASSERT_TRUE(periods().Insert(Period("P2", "u1", {"X"})).has_value());
  EXPECT_EQ(IDs(periods().ListActivity(x)), std::vector<std::string>{"P2"});

  models::PeriodUpdate add;
  add.AddGoal = models::PeriodGoal{"", "X", 5, std::nullopt};
  auto r = periods().Update(Period("P1", "u1"), {add});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(IDs(periods().ListActivity(x)), (std::vector<std::string>{"P2", "P1"}));

  models::PeriodUpdate remove;
  remove.RemoveGoal = r->Goals->front().ID;
  r = periods().Update(*r, {remove});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->ShouldReScore);
  EXPECT_EQ(IDs(periods().ListActivity(x)), std::vector<std::string>{"P2"});
  // Adding it again puts the period last.
  ASSERT_TRUE(periods().Update(*r, {add}).has_value());
  EXPECT_EQ(IDs(periods().ListActivity(x)), (std::vector<std::string>{"P2", "P1"}));
  EXPECT_EQ(IDs(periods().ListUser(kU1)), (std::vector<std::string>{"P1", "P2"}));
}

TEST_P(RepositoryTest, PeriodWithAnEmptyGoalActivity) {
  ASSERT_TRUE(periods().Insert(Period("P1", "u1", {""})).has_value());
  EXPECT_TRUE(periods().ListActivity(Activity("", "u1"))->empty());
  models::PeriodUpdate rename;
  rename.SetName = "renamed";
  EXPECT_TRUE(periods().Update(Period("P1", "u1"), {rename}).has_value());
  EXPECT_TRUE(periods().Remove(Period("P1", "u1")).has_value());
  EXPECT_TRUE(periods().List()->empty());

  models::PeriodUpdate longGoal;
  longGoal.AddGoal = models::PeriodGoal{"", std::string(512, 'a'), 1, std::nullopt};
  ASSERT_TRUE(periods().Insert(Period("P2", "u1")).has_value());
  ExpectTW(periods().Update(Period("P2", "u1"), {longGoal}), 400,
           "Key is too long for the store (at most 511 bytes)");
  EXPECT_FALSE(periods().FindID("P2")->Goals.has_value());
}

TEST_P(RepositoryTest, PeriodUpdatesWriteOnlyChanges) {
  ASSERT_TRUE(periods().Insert(Period("P1", "u1", {"X"})).has_value());
  const std::string stored = Raw("Period", "P1");

  auto found = periods().FindID("P1");
  ASSERT_TRUE(found.has_value());
  auto same = periods().Update(*found, {});
  ASSERT_TRUE(same.has_value());
  EXPECT_FALSE(same->ShouldReScore);
  EXPECT_EQ(*same, *found);
  EXPECT_EQ(Raw("Period", "P1"), stored);

  models::PeriodUpdate rename, badRemove;
  rename.SetName = "renamed";
  badRemove.RemoveLog = "nope";
  ExpectTW(periods().Update(*found, {rename, badRemove}), 404, "Log you're trying to remove not found");
  EXPECT_EQ(Raw("Period", "P1"), stored);

  auto renamed = periods().Update(*found, {rename});
  ASSERT_TRUE(renamed.has_value());
  EXPECT_NE(Raw("Period", "P1"), stored);
  EXPECT_EQ(*periods().FindID("P1"), *renamed);

  ASSERT_TRUE(periods().Remove(*found).has_value());
  ExpectTW(periods().Update(*found, {rename}), 404, "Period not found");
}

// A change works on the stored period (never the caller's), reads other records through what
// it is given, and is all or nothing: its error stores nothing, and no change writes nothing.
TEST_P(RepositoryTest, PeriodChangeSeesTheStoredPeriodAndIsAllOrNothing) {
  ASSERT_TRUE(periods().Insert(Period("P1", "u1", {"X"})).has_value());
  ASSERT_TRUE(activities().Insert(Activity("X", "u1", "from the store")).has_value());
  const std::string stored = Raw("Period", "P1");

  auto refused = periods().Update("P1", [&](models::Period& p, repositories::Reads&) -> Result<bool> {
    EXPECT_EQ(p.UserID, "u1");
    EXPECT_FALSE(p.ShouldReScore);
    p.Name = "half done";
    return twerrors::Fail(twerrors::NotFound("Goal"));
  });
  ExpectTW(refused, 404, "Goal not found");
  EXPECT_EQ(Raw("Period", "P1"), stored);

  auto unchanged = periods().Update("P1", [](models::Period& p, repositories::Reads&) -> Result<bool> {
    p.Name = "not written";
    return false;
  });
  ASSERT_TRUE(unchanged.has_value());
  EXPECT_EQ(Raw("Period", "P1"), stored);

  auto done = periods().Update("P1", [&](models::Period& p, repositories::Reads& reads) -> Result<bool> {
    auto x = reads.FindActivity("X");
    if (!x) return twerrors::Fail(x.error());
    ExpectTW(reads.FindActivity("nope"), 404, "Activity not found");
    p.Name = x->Name;
    p.Goals->front().ActivityID = "Y";  // the indexes follow the stored result
    p.ShouldReScore = true;
    return true;
  });
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(done->ShouldReScore);
  auto after = periods().FindID("P1");
  EXPECT_EQ(after->Name, "from the store");
  EXPECT_FALSE(after->ShouldReScore);
  EXPECT_TRUE(periods().ListActivity(Activity("X", "u1"))->empty());
  EXPECT_EQ(IDs(periods().ListActivity(Activity("Y", "u1"))), std::vector<std::string>{"P1"});

  ExpectTW(periods().Update("nope", [](models::Period&, repositories::Reads&) { return Result<bool>(true); }), 404,
           "Period not found");
}

// Writes to the period that land while a change is being worked out make it start again on the
// newer state: none of them is lost, and the change is stored once, on top of all of them.
TEST_P(RepositoryTest, PeriodChangeOvertakenByOtherWritesIsWorkedOutAgain) {
  ASSERT_TRUE(periods().Insert(Period("P1", "u1")).has_value());
  int runs = 0;
  // The embedded store works a change out on a snapshot, then commits it while the period is
  // as read: a write landing in between makes it run again. With a row lock (postgres) it runs
  // once, and a write from another thread would wait for it, so none is made there.
  const bool optimistic = GetParam() == "bolt";
  auto r = periods().Update("P1", [&](models::Period& p, repositories::Reads&) -> Result<bool> {
    ++runs;
    if (optimistic && runs <= 3) {
      std::thread other([&, n = runs] {
        models::PeriodUpdate tag;
        tag.AddTag = "other-" + std::to_string(n);
        EXPECT_TRUE(periods().Update(Period("P1", "u1"), {tag}).has_value());
      });
      other.join();
    }
    p.Tags->push_back("mine");
    return true;
  });
  ASSERT_TRUE(r.has_value());
  const std::vector<std::string> expected =
      optimistic ? std::vector<std::string>{"t", "other-1", "other-2", "other-3", "mine"}
                 : std::vector<std::string>{"t", "mine"};
  EXPECT_EQ(*r->Tags, expected);
  EXPECT_EQ(*periods().FindID("P1")->Tags, expected);
  EXPECT_EQ(runs, optimistic ? 4 : 1);
}

// The size hint never claims a size for a missing period, and when given it is the stored form's.
TEST_P(RepositoryTest, StoredBytesIsTheStoredFormsSizeWhenGiven) {
  EXPECT_FALSE(periods().StoredBytes("P1"));
  ASSERT_TRUE(periods().Insert(Period("P1", "u1", {"X"})).has_value());
  auto bytes = periods().StoredBytes("P1");
  if (bytes) {
    EXPECT_EQ(*bytes, Raw("Period", "P1").size());
  }
  if (GetParam() == "bolt") {
    EXPECT_TRUE(bytes);
  }
}

TEST_P(RepositoryTest, ConcurrentWritesLoseNothing) {
  ASSERT_TRUE(periods().Insert(Period("P1", "u1")).has_value());
  ASSERT_TRUE(activities().Insert(Activity("A1", "u1")).has_value());
  std::atomic<int> saved{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Appended whatever is there: a change applied twice would show as a repeat.
        const std::string tag = std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(periods()
                        .Update("P1", [&tag](models::Period& p, repositories::Reads&) -> Result<bool> {
                          p.Tags->push_back(tag);
                          return true;
                        })
                        .has_value());
        models::ActivityUpdate sub;
        sub.AddSub = models::SubActivity{"S" + std::to_string(t) + "-" + std::to_string(i), "n", "u", 1};
        EXPECT_TRUE(activities().Update(Activity("A1", "u1"), {sub}).has_value());
      }
      if (users().SaveIfAbsent({"same", "same", std::to_string(t)}).value_or(false)) saved++;
    });
  }
  for (auto& th : threads) th.join();
  std::vector<std::string> tags = *periods().FindID("P1")->Tags;
  std::vector<std::string> expected{"t"};
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 20; ++i) expected.push_back(std::to_string(t) + "-" + std::to_string(i));
  }
  std::sort(tags.begin(), tags.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tags, expected);
  EXPECT_EQ(activities().FindID("A1")->SubActivities->size(), 1u + 8 * 20);
  EXPECT_EQ(saved.load(), 1);
}

TEST_P(RepositoryTest, StartingAgainKeepsEverything) {
  ASSERT_TRUE(users().Save({"ann", "ann", "h"}).has_value());
  ASSERT_TRUE(sessions().Save({"S1", "ann", {}}).has_value());
  ASSERT_TRUE(activities().Insert(Activity("A1", "ann")).has_value());
  ASSERT_TRUE(periods().Insert(Period("P1", "ann", {"A1"})).has_value());
  const std::string user = Raw("User", "ann");

  Reopen();
  EXPECT_EQ(Raw("User", "ann"), user);
  const models::User ann{"ann", "", std::nullopt};
  EXPECT_EQ(IDs(sessions().ListUser(ann)), std::vector<std::string>{"S1"});
  EXPECT_EQ(IDs(activities().ListUser(ann)), std::vector<std::string>{"A1"});
  EXPECT_EQ(IDs(periods().ListActivity(Activity("A1", "ann"))), std::vector<std::string>{"P1"});
}

// ---- imports ----

TEST_P(RepositoryTest, InsertAllStoresEverythingWithItsIndexes) {
  ASSERT_TRUE(activities().Insert(Activity("A0", "u1")).has_value());
  ASSERT_TRUE(periods().Insert(Period("P0", "u1", {"A0"})).has_value());
  const std::vector<models::Activity> newActivities = {Activity("A2", "u1"), Activity("A1", "u1"), Activity("B1", "u2")};
  const std::vector<models::Period> newPeriods = {Period("P2", "u1", {"A2", "A1", "A2"}), Period("P1", "u1", {"A1"}),
                                                  Period("Q1", "u2")};
  ASSERT_TRUE(db->Imports().InsertAll(newActivities, newPeriods).has_value());
  // Each list as if the records had been inserted one by one, in the order given.
  EXPECT_EQ(IDs(activities().ListUser(kU1)), (std::vector<std::string>{"A0", "A2", "A1"}));
  EXPECT_EQ(IDs(periods().ListUser(kU1)), (std::vector<std::string>{"P0", "P2", "P1"}));
  EXPECT_EQ(*periods().ListUserIDs(kU1), (std::vector<std::string>{"P0", "P2", "P1"}));
  EXPECT_EQ(IDs(periods().ListActivity(Activity("A1", "u1"))), (std::vector<std::string>{"P2", "P1"}));
  EXPECT_EQ(IDs(periods().ListActivity(Activity("A2", "u1"))), (std::vector<std::string>{"P2"}));
  EXPECT_EQ(*activities().FindID("B1"), newActivities[2]);
  EXPECT_EQ(periods().FindID("P2")->Goals, newPeriods[0].Goals);
  // An activity in use by an imported period is protected as any other.
  ExpectTW(activities().RemoveUnused(Activity("A1", "u1")), 412, "You cannot delete an activity that's in use.");
  ASSERT_TRUE(db->Imports().InsertAll({}, {}).has_value());
  EXPECT_EQ(periods().List()->size(), 4u);
}

TEST_P(RepositoryTest, InsertAllStoresNothingWhenOneRecordCannotBeStored) {
  // The last period's owner is too long to index: the write fails whole.
  const std::vector<models::Activity> newActivities = {Activity("A1", "u1")};
  const std::vector<models::Period> newPeriods = {Period("P1", "u1", {"A1"}), Period("P2", std::string(600, 'u'))};
  auto stored = db->Imports().InsertAll(newActivities, newPeriods);
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(twerrors::Wrap(stored.error())->Code(), 400) << stored.error().Text();
  EXPECT_EQ(Raw("Activity", "A1"), "<none>");
  EXPECT_EQ(Raw("Period", "P1"), "<none>");
  EXPECT_TRUE(activities().ListUser(kU1)->empty());
  EXPECT_TRUE(periods().ListActivity(Activity("A1", "u1"))->empty());
}

// Records of the same user inserted while an import is prepared land in the same lists: the
// import is worked out again on the newer state, and nothing is lost or listed twice.
TEST_P(RepositoryTest, InsertAllBesideOtherWritesOfTheUserLosesNothing) {
  std::vector<models::Activity> imported;
  std::vector<models::Period> importedPeriods;
  for (int i = 0; i < 300; ++i) {
    imported.push_back(Activity("I" + std::to_string(1000 + i), "u1"));
    importedPeriods.push_back(Period("J" + std::to_string(1000 + i), "u1", {imported.back().ID, "A0"}));
  }
  ASSERT_TRUE(activities().Insert(Activity("A0", "u1")).has_value());
  std::atomic<bool> done{false};
  std::thread importer([&] {
    for (int round = 0; round < 3; ++round) {
      std::vector<models::Activity> a(imported.begin() + round * 100, imported.begin() + (round + 1) * 100);
      std::vector<models::Period> p(importedPeriods.begin() + round * 100, importedPeriods.begin() + (round + 1) * 100);
      auto st = db->Imports().InsertAll(a, p);
      EXPECT_TRUE(st.has_value()) << st.error().Text();
    }
    done = true;
  });
  int inserted = 0;
  while (!done.load() || inserted < 20) {
    const std::string n = std::to_string(inserted++);
    ASSERT_TRUE(activities().Insert(Activity("B" + n, "u1")).has_value());
    ASSERT_TRUE(periods().Insert(Period("Q" + n, "u1", {"A0"})).has_value());
  }
  importer.join();

  // Each list holds every record once, and each writer's records in the order it wrote them.
  const auto inOrder = [](const std::vector<std::string>& listed, char prefix, std::size_t want) {
    std::vector<std::string> mine;
    for (const auto& id : listed) {
      if (id[0] == prefix) mine.push_back(id);
    }
    EXPECT_EQ(mine.size(), want) << prefix;
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    })) << prefix;
  };
  const std::vector<std::string> listedActivities = IDs(activities().ListUser(kU1));
  const std::vector<std::string> listedPeriods = *periods().ListUserIDs(kU1);
  const std::vector<std::string> byGoal = IDs(periods().ListActivity(Activity("A0", "u1")));
  EXPECT_EQ(listedActivities.size(), 1u + 300u + static_cast<std::size_t>(inserted));
  inOrder(listedActivities, 'I', 300);
  inOrder(listedActivities, 'B', static_cast<std::size_t>(inserted));
  for (const auto* listed : {&listedPeriods, &byGoal}) {
    EXPECT_EQ(listed->size(), 300u + static_cast<std::size_t>(inserted));
    inOrder(*listed, 'J', 300);
    inOrder(*listed, 'Q', static_cast<std::size_t>(inserted));
  }
  EXPECT_EQ(IDs(periods().ListActivity(Activity("I1150", "u1"))), std::vector<std::string>{"J1150"});
}

INSTANTIATE_TEST_SUITE_P(Drivers, RepositoryTest, ::testing::Values("bolt", "postgres", "fake"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace tidewren::repotest
