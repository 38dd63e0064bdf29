// Several processes on one PostgreSQL database (TIDEWREN_TEST_PG), as behind a load
// balancer: sessions and records made through one serve through the other, parallel
// PATCHes of one period split across both lose nothing, one Idempotency-Key sent to both
// writes once, and start-up gives up on a database that stays away.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/harness.h"

namespace tidewren::e2e {
namespace {

using nlohmann::json;

json Body(const std::expected<Response, std::string>& r, int status = 200) {
  EXPECT_TRUE(r) << r.error();
  if (!r) return nullptr;
  EXPECT_EQ(r->status, status) << r->body;
  return json::parse(r->body, nullptr, false);
}

ServerOptions OnPostgres(std::string path = "") {
  ServerOptions o;
  o.driver = "postgres";
  o.path = std::move(path);
  return o;
}

class TwoProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("TIDEWREN_TEST_PG") || !*std::getenv("TIDEWREN_TEST_PG")) {
      GTEST_SKIP() << "TIDEWREN_TEST_PG is not set (scripts/pg-cluster.sh start gives one)";
    }
    a = std::make_unique<Server>(OnPostgres());
    auto started = a->Start();
    ASSERT_TRUE(started) << started.error();
    b = std::make_unique<Server>(OnPostgres(a->StorePath()));
    started = b->Start();
    ASSERT_TRUE(started) << started.error();
  }
  void TearDown() override {
    b.reset();  // before the server that owns the schema
    a.reset();
  }

  // Registers `name` through `via` and logs in; gives the session cookie jar.
  CookieJar Login(const Server& via, const std::string& name) {
    const std::string creds = json{{"username", name}, {"password", "secret12"}}.dump();
    Body(via.Request("POST", "/api/user/register", creds));
    auto login = via.Request("POST", "/api/user/login", creds);
    Body(login);
    CookieJar jar;
    if (login) jar.Update(*login);
    EXPECT_NE(jar.Session(), "");
    return jar;
  }

  std::unique_ptr<Server> a, b;
};

TEST_F(TwoProcessesTest, ASessionMadeThroughOneWorksThroughTheOther) {
  CookieJar jar = Login(*a, "ann");
  EXPECT_EQ(Body(b->Request("GET", "/api/user/", "", jar.With()))["user"]["name"], "ann");

  // A record made through one process is there through the other.
  json made = Body(b->Request("POST", "/api/activity/", R"({"name":"Walk","subActivities":[{"name":"km"}]})",
                              jar.With()))["activity"];
  json listed = Body(a->Request("GET", "/api/activity/", "", jar.With()))["activities"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], made["id"]);

  // A name taken through one process is taken for the other.
  Body(b->Request("POST", "/api/user/register", R"({"username":"ann","password":"another1"})"), 409);

  // Logging out through one ends the session for both.
  Body(b->Request("POST", "/api/user/logout", "", jar.With()));
  Body(a->Request("GET", "/api/activity/", "", jar.With()), 401);
}

TEST_F(TwoProcessesTest, ParallelPatchesSplitAcrossBothLoseNoLog) {
  CookieJar jar = Login(*a, "bob");
  json act = Body(a->Request("POST", "/api/activity/",
                             R"({"name":"Run","dailyBonus":3,"subActivities":[{"name":"km","value":2}]})",
                             jar.With()))["activity"];
  json period = Body(b->Request("POST", "/api/period/",
                                json{{"name", "June"}, {"goals", json::array({{{"activityId", act["id"]}}})}}.dump(),
                                jar.With()))["period"];
  const std::string path = "/api/period/" + period["id"].get<std::string>();
  const std::string goal = period["goals"][0]["id"];
  const std::string sub = act["subActivities"][0]["id"];

  constexpr int kPatches = 50;
  std::vector<std::expected<Response, std::string>> answers(kPatches);
  std::latch start(kPatches);
  std::vector<std::thread> threads;
  for (int i = 0; i < kPatches; ++i) {
    json update = {{"addLog",
                    {{"goalId", goal},
                     {"subActivityId", sub},
                     {"date", "2020-06-0" + std::to_string(1 + i % 9) + "T08:00:00Z"},
                     {"amount", i + 1},
                     {"description", "log " + std::to_string(i)}}}};
    const Server& via = i % 2 ? *b : *a;
    threads.emplace_back([&, i, body = json::array({update}).dump()] {
      start.arrive_and_wait();
      answers[i] = via.Request("PATCH", path, body, jar.With());
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kPatches; ++i) {
    ASSERT_TRUE(answers[i]) << i << ": " << answers[i].error();
    EXPECT_EQ(answers[i]->status, 200) << i << ": " << answers[i]->body;
  }

  // Every log is there, read through either process.
  for (const Server* via : {a.get(), b.get()}) {
    json stored = Body(via->Request("GET", path, "", jar.With()))["period"];
    ASSERT_EQ(stored["logs"].size(), static_cast<std::size_t>(kPatches));
    std::set<std::string> descriptions, ids;
    for (const json& log : stored["logs"]) {
      descriptions.insert(log["description"].get<std::string>());
      ids.insert(log["id"].get<std::string>());
      EXPECT_EQ(log["score"]["amount"], log["amount"]);
    }
    EXPECT_EQ(descriptions.size(), static_cast<std::size_t>(kPatches));
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kPatches));
  }
  EXPECT_TRUE(a->Running());
  EXPECT_TRUE(b->Running());
}

// One Idempotency-Key sent to both processes at once: one of them writes, the other answers
// 409 or the stored answer, and the key then replays through either.
TEST_F(TwoProcessesTest, OneKeyThroughBothProcessesWritesOnce) {
  CookieJar jar = Login(*a, "kim");
  Headers keyed = jar.With({{"Idempotency-Key", "both"}});
  constexpr int kTries = 16;
  std::vector<std::expected<Response, std::string>> answers(kTries);
  std::latch start(kTries);
  std::vector<std::thread> threads;
  for (int i = 0; i < kTries; ++i) {
    const Server& via = i % 2 ? *b : *a;
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      answers[i] = via.Request("POST", "/api/activity/", R"({"name":"once"})", keyed);
    });
  }
  for (std::thread& t : threads) t.join();
  std::string made;
  for (int i = 0; i < kTries; ++i) {
    ASSERT_TRUE(answers[i]) << answers[i].error();
    if (answers[i]->status == 409) continue;
    ASSERT_EQ(answers[i]->status, 200) << answers[i]->body;
    if (made.empty()) made = answers[i]->body;
    EXPECT_EQ(answers[i]->body, made);
  }
  EXPECT_EQ(Body(b->Request("GET", "/api/activity/", "", jar.With()))["activities"].size(), 1u);
  for (const Server* via : {a.get(), b.get()}) {
    auto again = via->Request("POST", "/api/activity/", R"({"name":"once"})", keyed);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Header("Idempotent-Replayed"), "true");
    EXPECT_EQ(again->body, made);
  }
}

// A database that stays away ends start-up after the bounded wait, with the reason.
TEST(StartUpTest, GivesUpOnADatabaseThatStaysAway) {
  // FreePort: a port nobody listens on, for the refused connection this test is about.
  const int port = FreePort();
  TempDir dir;
  const std::string conf = dir.Write(
      "c.yaml", "database:\n  driver: postgres\n  path: \"host=127.0.0.1 port=" + std::to_string(port) +
                    " dbname=none connect_timeout=2\"\nserver:\n  listen: \"127.0.0.1:0\"\n");
  RunResult r = RunBinary({"-c", conf}, 60);
  EXPECT_EQ(r.status, 1);
  ASSERT_FALSE(r.timed_out);
  // One log line: date, time, then the reason.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find(" failed to init database: postgres: connection to server at \"127.0.0.1\", port " +
                       std::to_string(port) + " failed: Connection refused"),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace tidewren::e2e
