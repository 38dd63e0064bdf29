// What only the PostgreSQL driver does: its schema and migrations, its payloads, lost
// connections, start-up while the database is away, and the row locks that keep a removal
// and a goal of the same activity apart.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "database/drivers/postgres/db.h"
#include "pg/pg_testing.h"
#include "pg/relay.h"
#include "recordcodec/codec.h"

namespace tidewren::postgres {
namespace {

using namespace std::chrono_literals;
using twerrors::Result;

// A TCP forwarder on a loopback port to the test database, started on demand.
using Forwarder = pgtest::Relay;

models::Period Period(std::string id, std::string user, std::vector<std::string> goalActivities = {}) {
  models::Period p;
  p.ID = std::move(id);
  p.UserID = std::move(user);
  p.Tags = std::vector<std::string>{};
  p.Logs = std::vector<models::PeriodLog>{};
  p.Goals = std::vector<models::PeriodGoal>{};
  int n = 0;
  for (auto& a : goalActivities) p.Goals->push_back({"G" + std::to_string(++n), a, 1, std::nullopt});
  return p;
}

// Lower-case hex digits of bytes, as encode(..., 'hex') gives them.
std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char ch : bytes) {
    out.push_back(digits[ch >> 4]);
    out.push_back(digits[ch & 15]);
  }
  return out;
}

models::Activity Activity(std::string id, std::string user) {
  return models::Activity{std::move(id), std::move(user), "act", "icon", 0, std::vector<models::SubActivity>{}};
}

class PostgresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pgtest::TestDatabase()) GTEST_SKIP() << "TIDEWREN_TEST_PG is not set";
    auto s = pgtest::Schema::Create();
    ASSERT_TRUE(s) << s.error();
    schema.emplace(std::move(*s));
    auto raw = pgtest::Session::Open(schema->Conninfo());
    ASSERT_TRUE(raw) << raw.error();
    session.emplace(std::move(*raw));
  }

  // The driver on the test schema; `settings` are extra key=value pairs of the connection string.
  std::shared_ptr<Database> Open(Options options = {}, const std::vector<std::pair<std::string, std::string>>& settings = {}) {
    std::string conninfo = schema->Conninfo();
    for (const auto& [k, v] : settings) conninfo = *pgtest::WithSetting(conninfo, k, v);
    auto db = Init({"postgres", conninfo}, options);
    EXPECT_TRUE(db) << db.error().Text();
    return db ? *db : nullptr;
  }

  std::vector<std::string> Query(const std::string& sql, const std::vector<std::string>& params = {}) {
    auto rows = session->Query(sql, params);
    EXPECT_TRUE(rows) << rows.error();
    return rows.value_or(std::vector<std::string>{"<failed>"});
  }

  std::optional<pgtest::Schema> schema;
  std::optional<pgtest::Session> session;
};

TEST_F(PostgresTest, SchemaIsMadeOnceAndRecordsItsVersion) {
  auto db = Open();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Users().Save({"ann", "ann", "h"}).has_value());
  EXPECT_EQ(Query("SELECT version FROM schema_migrations ORDER BY version"), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  db.reset();

  // Starting again applies nothing and keeps every row.
  db = Open();
  ASSERT_TRUE(db);
  EXPECT_EQ(Query("SELECT version FROM schema_migrations ORDER BY version"), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(db->Users().FindID("ann")->Hash, "h");
  db.reset();

  // A schema that a later release migrated is refused at once.
  Query("INSERT INTO schema_migrations (version) VALUES (7)");
  auto refused = Init({"postgres", schema->Conninfo()});
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().IsTW());
  EXPECT_EQ(refused.error().Text(), "postgres: the database schema is at version 7, newer than this build's 5");
}

TEST_F(PostgresTest, ASchemaAtVersionOneMigratesToTheLatestKeepingItsRows) {
  // A schema at version 1 with rows in it: what this build makes, less the tables of versions
  // 2 to 5.
  auto db = Open();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Users().Save({"ann", "ann", "h"}).has_value());
  ASSERT_TRUE(db->Activities().Insert(Activity("A1", "ann")).has_value());
  db.reset();
  Query("DROP TABLE idempotency_keys, invites, account_states, session_epochs, token_epochs, tokens");
  Query("DELETE FROM schema_migrations WHERE version >= 2");
  EXPECT_EQ(Query("SELECT to_regclass('tokens') IS NULL"), std::vector<std::string>{"t"});

  db = Open();
  ASSERT_TRUE(db);
  EXPECT_EQ(Query("SELECT version FROM schema_migrations ORDER BY version"), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(db->Users().FindID("ann")->Hash, "h");
  EXPECT_EQ(db->Activities().FindID("A1")->UserID, "ann");
  models::Token t{.ID = "T1", .UserID = "ann", .Name = "n", .Hash = std::string(32, 'h'),
                  .Created = chrono::Time(1700000000, 0).Local()};
  ASSERT_TRUE(db->Tokens().Save(t).has_value());
  EXPECT_EQ(db->Tokens().FindHash(t.Hash)->ID, "T1");
  ASSERT_TRUE(db->Accounts().SaveInvite({.Hash = std::string(32, 'i'), .Expires = 2000000000}).has_value());
  EXPECT_EQ(db->Accounts().InviteUsable(std::string(32, 'i'), 1700000000), true);
}

TEST_F(PostgresTest, ASchemaAtVersionThreeGainsTheInvitesKeepingItsAccounts) {
  auto db = Open();
  ASSERT_TRUE(db);
  ASSERT_EQ(db->Accounts().Register({"ann", "ann", "h"}, {.Epoch = 9, .Disabled = true}), true);
  db.reset();
  Query("DROP TABLE idempotency_keys, invites");
  Query("DELETE FROM schema_migrations WHERE version >= 4");

  db = Open();
  ASSERT_TRUE(db);
  EXPECT_EQ(Query("SELECT version FROM schema_migrations ORDER BY version"), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(db->Accounts().FindState("ann")->value_or(models::AccountState{}).Disabled, true);
  EXPECT_EQ(db->Accounts().InviteUsable(std::string(32, 'i'), 0), false);
}

TEST_F(PostgresTest, ProcessesStartingTogetherMakeOneSchema) {
  std::vector<std::future<bool>> starts;
  for (int i = 0; i < 6; ++i) {
    starts.push_back(std::async(std::launch::async, [&] {
      return Init({"postgres", schema->Conninfo()}).has_value();
    }));
  }
  for (auto& s : starts) EXPECT_TRUE(s.get());
  EXPECT_EQ(Query("SELECT count(*) FROM schema_migrations"), std::vector<std::string>{"5"});
}

TEST_F(PostgresTest, ASchemaAtVersionFourGainsTheIdempotencyKeysKeepingItsRecords) {
  auto db = Open();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Activities().Insert(Activity("A1", "ann")).has_value());
  db.reset();
  Query("DROP TABLE idempotency_keys");
  Query("DELETE FROM schema_migrations WHERE version >= 5");

  db = Open();
  ASSERT_TRUE(db);
  EXPECT_EQ(Query("SELECT version FROM schema_migrations ORDER BY version"), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(db->Activities().FindID("A1")->UserID, "ann");
  repositories::Receipt receipt;
  receipt.Key = {.UserID = "ann", .Key = "k1", .Digest = std::string(32, 'd'), .Created = 100, .Expires = 200};
  receipt.Answer({.Status = 200, .ContentType = "application/json", .Body = "{}"});
  ASSERT_TRUE(db->Activities().Insert(Activity("A2", "ann"), &receipt).has_value());
  auto found = db->Keys()->Find("ann", "k1");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->Answer.Body, "{}");
  EXPECT_EQ((*found)->Expires, 200);
}

TEST_F(PostgresTest, RecordsAreTheEmbeddedStoresMessagePack) {
  auto db = Open();
  ASSERT_TRUE(db);
  const models::User user{"ann", "ann", "$2a$10$hash"};
  const models::Period period = Period("P1", "ann", {"A1", "A2", "A1"});
  ASSERT_TRUE(db->Users().Save(user).has_value());
  ASSERT_TRUE(db->Periods().Insert(period).has_value());
  EXPECT_EQ(Query("SELECT encode(data, 'hex') FROM users"), std::vector<std::string>{Hex(*recordcodec::Encode(user))});
  EXPECT_EQ(Query("SELECT encode(data, 'hex') FROM periods"), std::vector<std::string>{Hex(*recordcodec::Encode(period))});
  EXPECT_EQ(Query("SELECT convert_from(activity_id, 'UTF8') FROM period_goal_activities ORDER BY seq"),
            (std::vector<std::string>{"A1", "A2"}));
}

TEST_F(PostgresTest, ALostConnectionIsRetriedOnAFreshOne) {
  const std::string app = "tw-lost-" + schema->Name();
  auto db = Open({}, {{"application_name", app}});
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Periods().Insert(Period("P1", "u1")).has_value());

  for (int round = 0; round < 3; ++round) {
    // Every connection of the driver goes, as when the server restarts.
    Query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = $1", {app});
    models::PeriodUpdate tag;
    tag.AddTag = "t" + std::to_string(round);
    auto updated = db->Periods().Update(Period("P1", "u1"), {tag});
    ASSERT_TRUE(updated) << updated.error().Text();
    Query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = $1", {app});
    auto found = db->Periods().FindID("P1");
    ASSERT_TRUE(found) << found.error().Text();
    EXPECT_EQ(found->Tags->size(), static_cast<std::size_t>(round + 1));
  }
}

TEST_F(PostgresTest, StoreFaultsArePlainErrors) {
  auto db = Open();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Users().Save({"ann", "ann", "h"}).has_value());
  Query("UPDATE users SET data = '\\xc1'::bytea");  // not a MessagePack map
  auto found = db->Users().FindID("ann");
  ASSERT_FALSE(found);
  EXPECT_FALSE(found.error().IsTW());
  Query("DROP TABLE user_sessions CASCADE");
  auto listed = db->UserSessions().List();
  ASSERT_FALSE(listed);
  EXPECT_FALSE(listed.error().IsTW());
  EXPECT_TRUE(listed.error().Text().starts_with("postgres: ERROR:")) << listed.error().Text();
  EXPECT_EQ(listed.error().Text().find('\n'), std::string::npos);
}

TEST_F(PostgresTest, StartUpWaitsForTheDatabase) {
  auto host = pgtest::Setting(schema->Conninfo(), "host");
  auto port = pgtest::Setting(schema->Conninfo(), "port");
  if (!host || host->starts_with('/') || !port) GTEST_SKIP() << "the test database is not on TCP";
  Forwarder forwarder(*host, std::stoi(*port));
  const std::string via = *pgtest::WithSetting(
      *pgtest::WithSetting(schema->Conninfo(), "host", "127.0.0.1"), "port", std::to_string(forwarder.Port()));

  // Away for good: the last connection error, after the bounded wait.
  Options brief;
  brief.StartTimeout = 300ms;
  auto failed = Init({"postgres", via}, brief);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().IsTW());
  EXPECT_TRUE(failed.error().Text().starts_with("postgres: connection to server at")) << failed.error().Text();
  EXPECT_EQ(failed.error().Text().find('\n'), std::string::npos);

  // Away for a moment: start-up goes on once it is back.
  std::thread later([&] {
    std::this_thread::sleep_for(700ms);
    forwarder.Start();
  });
  auto db = Init({"postgres", via});
  later.join();
  ASSERT_TRUE(db) << db.error().Text();
  EXPECT_TRUE((*db)->Users().List().has_value());
}

TEST_F(PostgresTest, AMalformedConnectionStringFailsAtOnce) {
  auto db = Init({"postgres", "host=127.0.0.1 port"});
  ASSERT_FALSE(db);
  EXPECT_TRUE(db.error().Text().starts_with("postgres: missing \"=\" after \"port\"")) << db.error().Text();
}

// What a change reads goes through the update's own connection: a pool of one does not deadlock.
TEST_F(PostgresTest, ReadsInsideAnUpdateShareItsConnection) {
  Options one;
  one.PoolSize = 1;
  auto db = Open(one);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Activities().Insert(Activity("A1", "u1")).has_value());
  ASSERT_TRUE(db->Periods().Insert(Period("P1", "u1", {"A1"})).has_value());
  int reads = 0;
  auto updated = db->Periods().Update("P1", [&](models::Period& p, repositories::Reads& r) -> Result<bool> {
    reads += r.FindActivity("A1").has_value();
    p.Name = "changed";
    return true;
  });
  ASSERT_TRUE(updated) << updated.error().Text();
  EXPECT_EQ(reads, 1);
}

// A removal that overlaps an uncommitted update that read the activity (and adds a goal for
// it) waits for it and then sees the goal; it can never judge the activity unused while the
// goal is on its way.
TEST_F(PostgresTest, RemoveUnusedWaitsForAGoalBeingAdded) {
  auto db = Open();
  ASSERT_TRUE(db);
  const models::Activity a1 = Activity("A1", "u1");
  ASSERT_TRUE(db->Activities().Insert(a1).has_value());
  ASSERT_TRUE(db->Activities().Insert(Activity("A0", "u1")).has_value());
  ASSERT_TRUE(db->Periods().Insert(Period("P1", "u1", {"A0"})).has_value());

  // The update adds a goal for A1, reads A1 and holds its transaction open.
  std::promise<void> inside, release;
  std::shared_future<void> released = release.get_future().share();
  models::PeriodUpdate add;
  add.AddGoal = models::PeriodGoal{"", "A1", 1, std::nullopt};
  auto update = std::async(std::launch::async, [&] {
    return db->Periods().Update("P1", [&](models::Period& p, repositories::Reads& reads) -> Result<bool> {
      auto changed = repositories::ApplyAll(p, {add});
      if (!changed) return changed;
      if (auto a = reads.FindActivity("A1"); !a) return twerrors::Fail(a.error());
      inside.set_value();
      released.wait();
      return changed;
    });
  });
  inside.get_future().wait();

  std::atomic<bool> removalDone{false};
  auto removal = std::async(std::launch::async, [&] {
    auto r = db->Activities().RemoveUnused(a1);
    removalDone = true;
    return r;
  });
  // However long it is given, the removal cannot end while the update is open.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(removalDone.load());
  release.set_value();

  auto updated = update.get();
  ASSERT_TRUE(updated) << updated.error().Text();
  auto removed = removal.get();
  ASSERT_FALSE(removed);
  ASSERT_TRUE(removed.error().IsTW()) << removed.error().Text();
  EXPECT_EQ(removed.error().TW()->Code(), 412);
  EXPECT_TRUE(db->Activities().FindID("A1").has_value());
}

}  // namespace
}  // namespace tidewren::postgres
