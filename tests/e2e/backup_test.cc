// Backups while the server takes writes: every write answered before a backup began is in it,
// and a server started on the backup answers as the first one does for those records.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness.h"

namespace tidewren::e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One period a load thread made: when its creation and its one log were answered 2xx.
struct Written {
  std::string id;
  Clock::time_point created;
  std::optional<Clock::time_point> logged;
};

// The backups in `dir` and whether anything at all (a backup being written too) is there.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

std::string Answer(Connection& c, const std::string& path, const CookieJar& jar) {
  auto r = c.Request("GET", path, "", jar.With());
  return r ? std::to_string(r->status) + " " + r->body : "transport: " + r.error();
}

TEST(OnlineBackup, HoldsEveryAnsweredWriteAndServesTheSameAnswers) {
  TempDir backups;
  ServerOptions options;
  options.driver = "bolt";
  options.extra_yaml = "backup:\n  dir: " + json(backups.Path()).dump() + "\n  interval: 1s\n  keep: 2\n";
  Server server(options);
  ASSERT_TRUE(server.Start());
  const auto started = Clock::now();

  const std::string creds = R"({"username":"ann","password":"secret12"})";
  ASSERT_EQ(server.Request("POST", "/api/user/register", creds)->status, 200);
  auto login = server.Request("POST", "/api/user/login", creds);
  ASSERT_EQ(login->status, 200);
  CookieJar jar;
  jar.Update(*login);
  auto act = server.Request("POST", "/api/activity/",
                            R"({"name":"run","dailyBonus":2,"subActivities":[{"name":"km","unitName":"km","value":1.5}]})",
                            jar.With());
  ASSERT_EQ(act->status, 200) << act->body;
  const json activity = json::parse(act->body)["activity"];

  // Writers: each makes periods and logs one entry into each, until told to stop.
  constexpr int kWriters = 4;
  std::atomic<bool> stop{false};
  std::vector<std::vector<Written>> written(kWriters);
  std::vector<std::thread> writers;
  const auto setUp = Clock::now();
  // When the first period's log was answered.
  std::atomic<Clock::rep> firstLogged{Clock::time_point::max().time_since_epoch().count()};
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      auto conn = Connection::Open(server.Port());
      if (!conn) return;
      for (int n = 0; !stop.load(); ++n) {
        const json period = {{"name", "p" + std::to_string(w) + "-" + std::to_string(n)},
                             {"from", "2024-01-01T00:00:00Z"},
                             {"to", "2024-12-31T00:00:00Z"},
                             {"tags", json::array({"w" + std::to_string(w)})},
                             {"goals", json::array({{{"activityId", activity["id"]}, {"pointCount", 10 + n}}})}};
        auto made = conn->Request("POST", "/api/period/", period.dump(), jar.With());
        if (!made || made->status != 200) continue;
        const json p = json::parse(made->body)["period"];
        written[w].push_back({p["id"], Clock::now(), std::nullopt});
        const json log = json::array({{{"addLog",
                                        {{"goalId", p["goals"][0]["id"]},
                                         {"subActivityId", activity["subActivities"][0]["id"]},
                                         {"date", "2024-02-0" + std::to_string(1 + n % 9) + "T10:00:00Z"},
                                         {"amount", n % 7 + 1}}}}});
        auto patched = conn->Request("PATCH", "/api/period/" + p["id"].get<std::string>(), log.dump(), jar.With());
        if (patched && patched->status / 100 == 2) {
          written[w].back().logged = Clock::now();
          Clock::rep none = Clock::time_point::max().time_since_epoch().count();
          firstLogged.compare_exchange_strong(none, written[w].back().logged->time_since_epoch().count());
        }
      }
    });
  }

  // A backup is written under a temporary name first, made before its snapshot is taken: a
  // backup that appears began after the last listing that showed none being written. The one
  // checked is the first that began once the activity was made and some period logged (on a
  // slow machine the first backups may come before).
  Clock::time_point lastClean = started;  // the latest listing with no backup being written
  std::set<std::string> seen;
  std::string backup;
  Clock::time_point seenEmpty;  // when `backup` began at the earliest
  while (backup.empty() && Clock::now() - started < 20s) {
    const auto before = Clock::now();
    const auto names = Listing(backups.Path());
    for (const std::string& n : names) {
      if (!n.starts_with("tidewren-") || !n.ends_with(".db") || !seen.insert(n).second) continue;
      if (lastClean > setUp && Clock::time_point(Clock::duration(firstLogged.load())) < lastClean) {
        backup = n;
        seenEmpty = lastClean;
      }
    }
    if (std::none_of(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".tmp"); })) {
      lastClean = before;
    }
    std::this_thread::sleep_for(2ms);
  }
  stop = true;
  for (auto& t : writers) t.join();
  ASSERT_FALSE(backup.empty()) << "no backup within 20 s\n" << server.Stderr();
  // The line follows the file's rename (after the directory's sync and the pruning).
  const std::string wrote = "backup: wrote " + backups.Path() + "/" + backup;
  for (auto until = Clock::now() + 10s; Clock::now() < until && server.Stderr().find(wrote) == std::string::npos;) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_NE(server.Stderr().find(wrote), std::string::npos) << server.Stderr();

  // Restore: a second server on a copy of the backup file.
  TempDir restored;
  std::filesystem::copy_file(backups.Path() + "/" + backup, restored.Path() + "/store.db");
  ServerOptions second;
  second.driver = "bolt";
  second.path = restored.Path() + "/store.db";
  Server copy(second);
  ASSERT_TRUE(copy.Start()) << copy.Stderr();

  auto here = Connection::Open(server.Port());
  auto there = Connection::Open(copy.Port());
  ASSERT_TRUE(here && there);
  // The session and the activity came before any backup.
  EXPECT_EQ(Answer(*there, "/api/user/", jar), Answer(*here, "/api/user/", jar));
  const std::string activityPath = "/api/activity/" + activity["id"].get<std::string>();
  EXPECT_EQ(Answer(*there, activityPath, jar), Answer(*here, activityPath, jar));
  std::size_t whole = 0;
  for (const auto& list : written) {
    for (const Written& p : list) {
      if (p.created >= seenEmpty) continue;  // may or may not be in the backup
      const std::string path = "/api/period/" + p.id;
      if (p.logged && *p.logged < seenEmpty) {
        EXPECT_EQ(Answer(*there, path, jar), Answer(*here, path, jar)) << path;
        ++whole;
      } else {
        EXPECT_EQ(Answer(*there, path, jar).substr(0, 4), "200 ") << path << " was made before the backup began";
      }
    }
  }
  EXPECT_GT(whole, 0u) << "no write was answered before the backup began";
}

TEST(OnlineBackup, StartUpStopsWhenBackupsCannotWork) {
  TempDir dir;
  const std::string file = dir.Write("file", "x");
  struct Case {
    std::string driver, backupDir, fault;
  };
  std::vector<Case> cases = {{"bolt", file, "failed to start backups: backup.dir: " + file + " is not a directory"}};
  if (std::getenv("TIDEWREN_TEST_PG")) {
    cases.push_back({"postgres", dir.Path() + "/b", "failed to start backups: backup.dir is set, but backups need the "
                                                     "embedded store"});
  }
  for (const Case& c : cases) {
    ServerOptions options;
    options.driver = c.driver;
    options.extra_yaml = "backup:\n  dir: " + json(c.backupDir).dump() + "\n";
    Server server(options);
    auto started = server.Start();
    ASSERT_FALSE(started) << c.driver;
    EXPECT_NE(started.error().find(c.fault), std::string::npos) << started.error();
  }
}

}  // namespace
}  // namespace tidewren::e2e
