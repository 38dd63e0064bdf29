// Crash safety: clients keep adding logs to periods (one of them under a fresh Idempotency-Key
// for each), and creating and removing periods, while the server is killed with SIGKILL at a
// random moment. After each restart on the same store every change answered 200 is there
// (each log scored), every key answered is answered again from its stored answer, a keyed
// write left without an answer is retried and stored once, nothing answered as removed is
// back, the listing agrees with the records, and the server serves as before. At the end the
// embedded store is opened directly and every index is compared with the records it indexes.
// On both drivers.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "database/open/open.h"
#include "e2e_api/client.h"

namespace tidewren::e2e {
namespace {

constexpr int kRounds = 5;
constexpr int kPeriodsWithLogs = 2;
constexpr int kWritersPerPeriod = 2;
constexpr double kPointsPerUnit = 2;

// What the server answered 200 for, over all rounds.
struct Ledger {
  std::mutex mu;
  std::map<std::string, std::map<std::string, std::int64_t>> logs;  // period -> description -> amount
  std::set<std::string> created;     // periods whose POST was answered
  std::set<std::string> removing;    // periods whose DELETE was sent
  std::set<std::string> removed;     // periods whose DELETE was answered
  // Keyed log writes: what each key was sent with, and the answer of those answered.
  struct Keyed {
    std::string period, body;
  };
  std::map<std::string, Keyed> sent;
  std::map<std::string, std::string> answered;
};

class CrashSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << "server did not start";
    owner_.emplace(server_, "crash");
    json activity = owner_->Ok("POST", "/api/activity/",
                               {{"name", "Run"},
                                {"dailyBonus", 0},
                                {"subActivities", json::array({{{"name", "km"}, {"unitName", "km"}, {"value", kPointsPerUnit}}})}})
                        ["activity"];
    activity_ = activity["id"];
    sub_ = activity["subActivities"][0]["id"];
    for (int i = 0; i < kPeriodsWithLogs; ++i) {
      json p = owner_->Ok("POST", "/api/period/",
                          {{"name", "logs" + std::to_string(i)},
                           {"goals", json::array({{{"activityId", activity_}, {"pointCount", 1}}})}})["period"];
      log_periods_.push_back({p["id"], p["goals"][0]["id"]});
      ledger_.created.insert(p["id"].get<std::string>());
    }
  }

  // Adds logs to one period until the server stops answering.
  void writeLogs(int writer, int round, const std::string& period, const std::string& goal) {
    for (int i = 0; !stop_.load(); ++i) {
      const std::string description = "w" + std::to_string(writer) + "-r" + std::to_string(round) + "-" + std::to_string(i);
      const std::int64_t amount = 1 + (writer * 7 + i) % 9;
      json update = json::array({{{"addLog",
                                   {{"goalId", goal},
                                    {"subActivityId", sub_},
                                    {"date", "2020-01-0" + std::to_string(1 + i % 9) + "T12:00:00Z"},
                                    {"description", description},
                                    {"amount", amount}}}}});
      Response r = owner_->Call("PATCH", "/api/period/" + period, update);
      if (r.status == 0) return;  // the server is gone
      ASSERT_EQ(r.status, 200) << r.body;
      std::lock_guard<std::mutex> lock(ledger_.mu);
      ledger_.logs[period][description] = amount;
      acknowledged_.fetch_add(1);
    }
  }

  // Adds logs to the first period, each under a key of its own, until the server stops answering.
  void writeKeyedLogs(int round) {
    const auto& [period, goal] = log_periods_.front();
    for (int i = 0; !stop_.load(); ++i) {
      const std::string key = "k-r" + std::to_string(round) + "-" + std::to_string(i);
      const std::string body = json::array({{{"addLog",
                                              {{"goalId", goal},
                                               {"subActivityId", sub_},
                                               {"date", "2020-01-05T12:00:00Z"},
                                               {"description", key},
                                               {"amount", 1 + i % 5}}}}})
                                   .dump();
      {
        std::lock_guard<std::mutex> lock(ledger_.mu);
        ledger_.sent[key] = {period, body};
      }
      Response r = owner_->Call("PATCH", "/api/period/" + period, body, {{"Idempotency-Key", key}});
      if (r.status == 0) return;
      ASSERT_EQ(r.status, 200) << r.body;
      std::lock_guard<std::mutex> lock(ledger_.mu);
      ledger_.answered[key] = r.body;
      ledger_.logs[period][key] = 1 + i % 5;
      acknowledged_.fetch_add(1);
    }
  }

  // After a restart: every answered key is answered again as it was; a key sent without an
  // answer is sent again, and its log then counts as answered (stored once, as any other).
  void checkKeys() {
    std::size_t retried = 0;
    for (const auto& [key, keyed] : ledger_.sent) {
      Response r = owner_->Call("PATCH", "/api/period/" + keyed.period, keyed.body, {{"Idempotency-Key", key}});
      ASSERT_EQ(r.status, 200) << key << ": " << r.body;
      const auto answered = ledger_.answered.find(key);
      if (answered != ledger_.answered.end()) {
        EXPECT_EQ(r.Header("Idempotent-Replayed"), "true") << "answered key not kept: " << key;
        EXPECT_EQ(r.body, answered->second) << key;
        continue;
      }
      ledger_.answered[key] = r.body;
      ledger_.logs[keyed.period][key] = json::parse(keyed.body)[0]["addLog"]["amount"].get<std::int64_t>();
      ++retried;
    }
    std::cout << ledger_.answered.size() - retried << " keys answered again, " << retried
              << " sent without an answer and retried\n";
  }

  // Creates periods and removes every other one until the server stops answering.
  void createAndRemove(int round) {
    for (int i = 0; !stop_.load(); ++i) {
      Response r = owner_->Call("POST", "/api/period/", json{{"name", "c" + std::to_string(round) + "-" + std::to_string(i)}});
      if (r.status == 0) return;
      ASSERT_EQ(r.status, 200) << r.body;
      const std::string id = Parse(r)["period"]["id"];
      {
        std::lock_guard<std::mutex> lock(ledger_.mu);
        ledger_.created.insert(id);
        if (i % 2 == 1) ledger_.removing.insert(id);
      }
      if (i % 2 == 0) continue;
      Response d = owner_->Call("DELETE", "/api/period/" + id);
      if (d.status == 0) return;
      ASSERT_EQ(d.status, 200) << d.body;
      std::lock_guard<std::mutex> lock(ledger_.mu);
      ledger_.removed.insert(id);
    }
  }

  // Everything acknowledged so far is stored as answered, and the listing matches the records.
  void checkStore() {
    Response list = owner_->Call("GET", "/api/period/");
    ASSERT_EQ(list.status, 200) << list.body;
    std::set<std::string> listed;
    const json periods = Parse(list)["periods"];
    for (const json& p : periods) {
      const std::string id = p["id"];
      EXPECT_TRUE(listed.insert(id).second) << "listed twice: " << id;
      Response one = owner_->Call("GET", "/api/period/" + id);
      EXPECT_EQ(one.status, 200) << "listed but not readable: " << id << ": " << one.body;
    }
    for (const std::string& id : ledger_.created) {
      if (ledger_.removed.count(id)) {
        EXPECT_EQ(listed.count(id), 0u) << "removed period is back: " << id;
        EXPECT_EQ(owner_->Call("GET", "/api/period/" + id).status, 404) << id;
      } else if (!ledger_.removing.count(id)) {
        EXPECT_EQ(listed.count(id), 1u) << "created period is missing: " << id;
      }
    }
    for (const auto& [period, goal] : log_periods_) {
      Response r = owner_->Call("GET", "/api/period/" + period);
      ASSERT_EQ(r.status, 200) << r.body;
      std::map<std::string, int> seen;
      std::set<std::string> ids;
      const json logs = Parse(r)["period"]["logs"];
      for (const json& log : logs) {
        EXPECT_TRUE(ids.insert(log["id"].get<std::string>()).second) << "log ID twice: " << log.dump();
        const std::string description = log["description"];
        ++seen[description];
        ASSERT_TRUE(log["score"].is_object()) << "unscored log: " << log.dump();
        EXPECT_EQ(log["score"]["amount"], log["amount"]) << log.dump();
        EXPECT_EQ(log["score"]["total"], log["amount"].get<std::int64_t>() * static_cast<std::int64_t>(kPointsPerUnit))
            << log.dump();
      }
      for (const auto& [description, amount] : ledger_.logs[period]) {
        EXPECT_EQ(seen[description], 1) << "answered log lost or doubled: " << description;
      }
    }
  }

  // Every key of every round is kept, however many a fast machine writes.
  static ServerOptions options() {
    ServerOptions o;
    o.extra_yaml = "  idempotency_keys: 1000000\n";
    return o;
  }

  Server server_{options()};
  std::optional<Client> owner_;
  std::string activity_, sub_;
  std::vector<std::pair<std::string, std::string>> log_periods_;  // period and its goal
  Ledger ledger_;
  std::atomic<bool> stop_{false};
  std::atomic<int> acknowledged_{0};
};

TEST_F(CrashSafety, KilledServerLosesNothingItAnswered) {
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::cout << "kill moments drawn with seed " << seed << "\n";
  std::uniform_int_distribution<int> extra_ms(0, 400);

  for (int round = 0; round < kRounds; ++round) {
    stop_ = false;
    const int before = acknowledged_.load();
    std::vector<std::thread> clients;
    int writer = 0;
    for (const auto& [period, goal] : log_periods_) {
      for (int k = 0; k < kWritersPerPeriod; ++k, ++writer) {
        clients.emplace_back([this, writer, round, period = period, goal = goal] { writeLogs(writer, round, period, goal); });
      }
    }
    clients.emplace_back([this, round] { createAndRemove(round); });
    clients.emplace_back([this, round] { writeKeyedLogs(round); });

    // Kill once the clients are under way, at a random moment after that.
    while (acknowledged_.load() < before + 5 && server_.Running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(extra_ms(random)));
    const int status = server_.Kill();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the server ended on its own:\n" << server_.LastRunStderr();
    stop_ = true;
    for (std::thread& t : clients) t.join();
    if (HasFatalFailure()) return;

    ASSERT_TRUE(server_.Start()) << "no restart on the same store in round " << round;
    checkKeys();
    checkStore();
    std::cout << "round " << round + 1 << ": " << acknowledged_.load() - before
              << " logs answered before the kill, all present and scored\n";

    // Serving goes on: the same session adds a log and a period.
    const auto& [period, goal] = log_periods_.front();
    json update = json::array({{{"addLog",
                                 {{"goalId", goal},
                                  {"subActivityId", sub_},
                                  {"date", "2020-02-01T00:00:00Z"},
                                  {"description", "after-" + std::to_string(round)},
                                  {"amount", 1}}}}});
    EXPECT_EQ(owner_->Call("PATCH", "/api/period/" + period, update).status, 200);
    ledger_.logs[period]["after-" + std::to_string(round)] = 1;
    if (HasFailure()) return;
  }
  RecordProperty("rounds", kRounds);
  RecordProperty("logs_answered", acknowledged_.load());

  // The indexes, read straight from the embedded store, agree with the records.
  if (server_.Options().driver != "bolt") return;
  server_.Stop();
  auto db = database::Init({"bolt", server_.StorePath()});
  ASSERT_TRUE(db) << db.error().Text();
  models::User owner;
  owner.ID = owner_->ID();
  auto all = (*db)->Periods().List();
  auto mine = (*db)->Periods().ListUser(owner);
  ASSERT_TRUE(all && mine);
  std::multiset<std::string> by_record, by_index, with_goal, by_activity;
  for (const models::Period& p : *all) {
    if (p.UserID == owner.ID) by_record.insert(p.ID);
    for (const models::PeriodGoal& g : p.Goals.value_or(std::vector<models::PeriodGoal>{})) {
      if (g.ActivityID == activity_) with_goal.insert(p.ID);
    }
  }
  for (const models::Period& p : *mine) by_index.insert(p.ID);
  EXPECT_EQ(by_index, by_record);
  auto activity = (*db)->Activities().FindID(activity_);
  ASSERT_TRUE(activity);
  auto using_activity = (*db)->Periods().ListActivity(*activity);
  ASSERT_TRUE(using_activity);
  for (const models::Period& p : *using_activity) by_activity.insert(p.ID);
  EXPECT_EQ(by_activity, with_goal);
  auto activities = (*db)->Activities().ListUser(owner);
  ASSERT_TRUE(activities);
  ASSERT_EQ(activities->size(), 1u);
  auto sessions = (*db)->UserSessions().List();
  auto my_sessions = (*db)->UserSessions().ListUser(owner);
  ASSERT_TRUE(sessions && my_sessions);
  EXPECT_EQ(my_sessions->size(), sessions->size());
}

}  // namespace
}  // namespace tidewren::e2e
