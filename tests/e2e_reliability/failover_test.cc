// A PostgreSQL failover under load: two instances on a primary with a synchronous standby
// (scripts/pg-ha-cluster.sh), parallel PATCHes adding logs, the primary killed and the
// standby promoted. Every log answered 200 must be there afterwards, read through both
// instances; the time without service (from the kill to the first 200 of a request sent
// after it) is printed. Runs on a pair of its own, not on TIDEWREN_TEST_PG; skipped when
// the PostgreSQL binaries are missing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/harness.h"

namespace tidewren::e2e {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char* const kScript = TIDEWREN_HA_SCRIPT;

std::string PgBin() {
  const char* v = std::getenv("PG_BIN");
  return v && *v ? v : "/usr/lib/postgresql/15/bin";
}

bool Executable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR);
}

// The values of the script's `export NAME='value'` lines.
std::map<std::string, std::string> Exports(const std::string& out) {
  std::map<std::string, std::string> vars;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with("export ")) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
    vars[line.substr(7, eq - 7)] = value;
  }
  return vars;
}

json Body(const std::expected<Response, std::string>& r, int status = 200) {
  EXPECT_TRUE(r) << r.error();
  if (!r) return nullptr;
  EXPECT_EQ(r->status, status) << r->body;
  return json::parse(r->body, nullptr, false);
}

class FailoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Executable(PgBin() + "/initdb") || !Executable(PgBin() + "/pg_basebackup")) {
      GTEST_SKIP() << "no PostgreSQL binaries in " << PgBin();
    }
    RunResult started = RunProgram(kScript, {"start"}, 120);
    ASSERT_EQ(started.status, 0) << started.err;
    auto vars = Exports(started.out);
    dir = vars["TIDEWREN_HA_DIR"];
    conninfo = vars["TIDEWREN_HA_PG"];
    ASSERT_FALSE(dir.empty()) << started.out;
    ASSERT_FALSE(conninfo.empty()) << started.out;
  }

  // Starts the two instances on the pair; `database` holds more keys of their database section.
  void StartInstances(const std::string& database = "") {
    for (auto* server : {&a, &b}) {
      ServerOptions o;
      o.driver = "postgres";
      o.path = conninfo;
      o.database_yaml = database;
      *server = std::make_unique<Server>(o);
      auto up = (*server)->Start();
      ASSERT_TRUE(up) << up.error();
    }
  }

  // Registers and logs in a user through `a`: the session's cookies.
  CookieJar Login() {
    const std::string creds = R"({"username":"ann","password":"secret12"})";
    Body(a->Request("POST", "/api/user/register", creds));
    auto login = a->Request("POST", "/api/user/login", creds);
    Body(login);
    CookieJar jar;
    if (login) jar.Update(*login);
    EXPECT_NE(jar.Session(), "");
    return jar;
  }

  void TearDown() override {
    a.reset();
    b.reset();
    if (!dir.empty()) (void)RunProgram(kScript, {"stop", dir}, 60);
  }

  // Runs a step of the script on the pair.
  void Script(const std::string& step) {
    RunResult r = RunProgram(kScript, {step, dir}, 60);
    ASSERT_EQ(r.status, 0) << step << ": " << r.err;
  }

  std::string dir, conninfo;
  std::unique_ptr<Server> a, b;
};

TEST_F(FailoverTest, EveryLogAnswered200SurvivesAndServiceComesBack) {
  ASSERT_NO_FATAL_FAILURE(StartInstances());
  CookieJar jar = Login();
  ASSERT_NE(jar.Session(), "");
  json act = Body(a->Request("POST", "/api/activity/", R"({"name":"Run","subActivities":[{"name":"km","value":2}]})",
                             jar.With()))["activity"];
  ASSERT_TRUE(act.is_object());
  const std::string sub = act["subActivities"][0]["id"];

  struct Target {
    std::string path, goal;
  };
  constexpr int kPeriods = 4;
  std::vector<Target> targets;
  for (int p = 0; p < kPeriods; ++p) {
    json period = Body(b->Request("POST", "/api/period/",
                                  json{{"name", "P" + std::to_string(p)},
                                       {"goals", json::array({{{"activityId", act["id"]}}})}}.dump(),
                                  jar.With()))["period"];
    ASSERT_TRUE(period.is_object());
    targets.push_back({"/api/period/" + period["id"].get<std::string>(), period["goals"][0]["id"]});
  }

  // The load: each worker adds logs to one period through one instance, on a kept-alive
  // connection (a new one after a failure), and keeps the descriptions answered 200.
  constexpr int kWorkers = 8;
  constexpr auto kDetection = 1s;
  std::atomic<bool> stop{false};
  std::atomic<Clock::rep> killedAt{0};      // 0: not yet
  std::atomic<Clock::rep> firstBackAt{0};   // the first 200 of a request sent after the kill
  std::atomic<int> answered{0}, failed{0};
  std::mutex errorsMu;
  std::set<std::string> errors;  // the error answers' bodies, and the transport errors
  std::vector<std::vector<std::string>> stored(kWorkers);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      const Server& via = w % 2 ? *b : *a;
      const Target& target = targets[static_cast<std::size_t>(w % kPeriods)];
      std::optional<Connection> conn;
      for (int n = 0; !stop; ++n) {
        if (!conn) {
          auto c = via.Connect();
          if (!c) {
            std::this_thread::sleep_for(10ms);
            continue;
          }
          conn.emplace(std::move(*c));
        }
        const std::string description = "w" + std::to_string(w) + "-" + std::to_string(n);
        const json update = json::array({{{"addLog",
                                           {{"goalId", target.goal},
                                            {"subActivityId", sub},
                                            {"date", "2020-06-01T08:00:00Z"},
                                            {"amount", 1},
                                            {"description", description}}}}});
        const Clock::rep sent = Clock::now().time_since_epoch().count();
        auto r = conn->Request("PATCH", target.path, update.dump(), jar.With());
        if (r && r->status == 200) {
          stored[static_cast<std::size_t>(w)].push_back(description);
          ++answered;
          const Clock::rep killed = killedAt;
          Clock::rep none = 0;
          if (killed != 0 && sent >= killed) firstBackAt.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
          continue;
        }
        ++failed;
        {
          std::lock_guard lock(errorsMu);
          errors.insert(r ? std::to_string(r->status) + " " + r->body : "no answer: " + r.error());
        }
        if (!r || r->Header("Connection") == "close") conn.reset();
        // An error answer is a 5xx store fault, never a client error.
        if (r) {
          EXPECT_GE(r->status, 500) << r->body;
        }
      }
    });
  }
  const auto waitFor = [](const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (!done() && Clock::now() < until) std::this_thread::sleep_for(5ms);
    return done();
  };

  // Under way on the primary, then the primary dies and the standby takes over.
  EXPECT_TRUE(waitFor([&] { return answered >= 200; }, 20s));
  const int beforeKill = answered;
  Script("kill-primary");
  killedAt = Clock::now().time_since_epoch().count();  // the primary and its processes are gone
  // What a manager takes to see the primary gone; meanwhile only the read-only standby answers.
  std::this_thread::sleep_for(kDetection);
  Script("promote");
  const auto promoted = std::chrono::duration_cast<std::chrono::milliseconds>(
      Clock::now() - Clock::time_point(Clock::duration(killedAt.load())));
  const bool back = waitFor([&] { return firstBackAt != 0; }, 40s);
  const int atBack = answered;
  EXPECT_TRUE(waitFor([&] { return answered >= atBack + 100; }, 20s));
  stop = true;
  for (std::thread& t : workers) t.join();
  ASSERT_TRUE(back) << "no request succeeded after the failover";

  const auto outage = std::chrono::duration_cast<std::chrono::milliseconds>(
      Clock::duration(firstBackAt.load() - killedAt.load()));
  std::printf("[failover] time without service: %lld ms (from the kill to the first 200 sent after it; "
              "the standby promoted %lld ms after the kill); %d logs answered 200 (%d before the kill), "
              "%d requests failed\n",
              static_cast<long long>(outage.count()), static_cast<long long>(promoted.count()), answered.load(),
              beforeKill, failed.load());
  for (const std::string& e : errors) std::printf("[failover] failed: %s\n", e.c_str());
  RecordProperty("outage_ms", std::to_string(outage.count()));
  std::fflush(stdout);

  // Every log answered 200 is stored, once, whichever instance reads it.
  for (const Server* via : {a.get(), b.get()}) {
    std::multiset<std::string> found;
    for (const Target& t : targets) {
      json period = Body(via->Request("GET", t.path, "", jar.With()))["period"];
      ASSERT_TRUE(period.is_object());
      for (const json& log : period["logs"]) found.insert(log["description"].get<std::string>());
    }
    for (const auto& list : stored) {
      for (const std::string& d : list) EXPECT_EQ(found.count(d), 1u) << d;
    }
  }
  EXPECT_TRUE(a->Running());
  EXPECT_TRUE(b->Running());
}

// With no primary at all, a request is answered once database.reconnect_timeout has passed,
// not held for ever, and the instances serve again as soon as there is a primary. Each is
// answered as a failed lookup is: a session that cannot be looked up is refused 401, a name
// whose lookup fails is not available (409).
TEST_F(FailoverTest, WithoutAPrimaryRequestsFailAtTheReconnectTimeout) {
  ASSERT_NO_FATAL_FAILURE(StartInstances("  reconnect_timeout: 3s\n"));
  CookieJar jar = Login();
  ASSERT_NE(jar.Session(), "");
  Script("kill-primary");
  struct Case {
    Server* via;
    std::string method, path, body;
    Headers headers;
    int status;
  };
  const Case cases[] = {
      {a.get(), "POST", "/api/user/register", R"({"username":"bob","password":"secret12"})", {}, 409},
      {b.get(), "GET", "/api/activity/", "", jar.With(), 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto sent = Clock::now();
    auto r = c.via->Request(c.method, c.path, c.body, c.headers);
    const auto took = Clock::now() - sent;
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, c.status) << r->body;
    EXPECT_GE(took, 3s);
    EXPECT_LT(took, 20s);
    EXPECT_TRUE(c.via->Running());
  }
  Script("promote");
  Body(a->Request("POST", "/api/user/register", R"({"username":"bob","password":"secret12"})"));
  Body(b->Request("GET", "/api/activity/", "", jar.With()));
}

}  // namespace
}  // namespace tidewren::e2e
