// tidewren-admin backup: a copy of a store, made while its server runs or after it stopped,
// serves the same answers; and what the command refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness.h"

namespace tidewren::e2e {
namespace {

using nlohmann::json;

// The result carries the exit status and both output streams. The tests read them apart: reports
// and help come on out, refusals on err.
RunResult Admin(const std::vector<std::string>& args) { return RunProgram(TIDEWREN_ADMIN_BIN, args, 60); }

std::string Config(const TempDir& dir, const std::string& name, const std::string& driver, const std::string& path) {
  return dir.Write(name, "database:\n  driver: " + driver + "\n  path: " + json(path).dump() + "\n");
}

// A transport failure becomes text instead of ending the test, so it shows up as a difference when
// two observations are compared. An answer reads like "200 {}", with the status and one space in
// front; Observe counts on that width.
std::string Get(const Server& server, const CookieJar& jar, const std::string& path) {
  auto r = server.Request("GET", path, "", jar.With());
  return r ? std::to_string(r->status) + " " + r->body : "transport: " + r.error();
}

// What the user reads: the lists, and each period and activity.
std::map<std::string, std::string> Observe(const Server& server, const CookieJar& jar) {
  std::map<std::string, std::string> out;
  for (const char* path : {"/api/user/", "/api/activity/", "/api/period/"}) out[path] = Get(server, jar, path);
  for (const char* list : {"activities", "periods"}) {
    // The loop variable is a char pointer, so one side is made a std::string to compare the text
    // and not the addresses.
    const std::string base = list == std::string("periods") ? "/api/period/" : "/api/activity/";
    // Drops the three-digit status and the space: "200 {}" leaves "{}".
    json listed = json::parse(out[base].substr(4), nullptr, false);
    // An answer without the key counts as an empty list, so a user without activities or periods
    // adds no further entries.
    for (const json& r : listed.value(list, json::array())) {
      out[base + r["id"].get<std::string>()] = Get(server, jar, base + r["id"].get<std::string>());
    }
  }
  return out;
}

// A user with an activity and a period holding a scored log; gives the session.
CookieJar Fill(const Server& server) {
  const std::string creds = R"({"username":"ann","password":"secret12"})";
  EXPECT_EQ(server.Request("POST", "/api/user/register", creds)->status, 200);
  auto login = server.Request("POST", "/api/user/login", creds);
  CookieJar jar;
  // The session cookie from the login goes into the jar. Each request below sends it, and the
  // caller can later use it on a copy without logging in again.
  jar.Update(*login);
  auto act = server.Request("POST", "/api/activity/",
                            R"({"name":"swim","subActivities":[{"name":"lap","unitName":"lap","value":2}]})", jar.With());
  const json a = json::parse(act->body)["activity"];
  // The goal refers to the activity by the id the server gave, so the activity has to be created
  // first.
  const json period = {{"name", "spring"},
                       {"from", "2024-03-01T00:00:00Z"},
                       {"to", "2024-06-01T00:00:00Z"},
                       {"goals", json::array({{{"activityId", a["id"]}, {"pointCount", 10}}})}};
  const json p = json::parse(server.Request("POST", "/api/period/", period.dump(), jar.With())->body)["period"];
  // An update is an array of operations, here a single addLog. Its goal and sub-activity ids are
  // taken from the two answers above.
  const json log = json::array({{{"addLog",
                                  {{"goalId", p["goals"][0]["id"]},
                                   {"subActivityId", a["subActivities"][0]["id"]},
                                   {"date", "2024-03-02T10:00:00Z"},
                                   {"amount", 3}}}}});
  EXPECT_EQ(server.Request("PATCH", "/api/period/" + p["id"].get<std::string>(), log.dump(), jar.With())->status, 200);
  return jar;
}

// Starts a new server on the given store file and reads with the old session. Nobody logs in
// again, so the answers can only match if the copy holds the sessions as well as the data.
std::map<std::string, std::string> ObserveOn(const std::string& store, const CookieJar& jar) {
  ServerOptions options;
  options.driver = "bolt";
  options.path = store;
  Server server(options);
  EXPECT_TRUE(server.Start());
  return Observe(server, jar);
}

TEST(AdminBackup, CopiesARunningAndAStoppedStore) {
  TempDir dir;
  ServerOptions options;
  options.driver = "bolt";
  Server server(options);
  ASSERT_TRUE(server.Start());
  const CookieJar jar = Fill(server);
  const auto before = Observe(server, jar);

  // While the server serves: no lock is needed, and the server goes on.
  const std::string live = dir.Path() + "/live.db";
  RunResult r = Admin({"backup", "--conf", server.ConfigPath(), "--to", live});
  ASSERT_EQ(r.status, 0) << r.err;
  // The size is taken from the finished file, so the report must give what is really on disk.
  EXPECT_EQ(r.out, "wrote " + live + " (" + std::to_string(std::filesystem::file_size(live)) + " bytes)\n");
  EXPECT_EQ(Observe(server, jar), before);
  // This write sets the two copies apart: the live one must still answer as before, the stopped
  // one must also list this activity. Without it, both copies would be compared with the same
  // answers.
  EXPECT_EQ(server.Request("POST", "/api/activity/", R"({"name":"after"})", jar.With())->status, 200);
  const auto later = Observe(server, jar);
  server.Stop();

  // The configuration file is used again after the stop, so the command finds the store through it
  // with no server running.
  const std::string stopped = dir.Path() + "/stopped.db";
  RunResult s = Admin({"backup", "--conf", server.ConfigPath(), "--to", stopped});
  ASSERT_EQ(s.status, 0) << s.err;

  EXPECT_EQ(ObserveOn(live, jar), before);
  EXPECT_EQ(ObserveOn(stopped, jar), later);
}

TEST(AdminBackup, UsageAndRefusals) {
  TempDir dir;
  const std::string store = dir.Path() + "/store.db";
  {
    // This server runs only to create the store file. The inner scope ends its life before any
    // command runs, and conf then names a store that exists.
    ServerOptions options;
    options.driver = "bolt";
    options.path = store;
    Server server(options);
    ASSERT_TRUE(server.Start());
  }
  const std::string conf = Config(dir, "a.yaml", "bolt", store);
  // The refusal expected for this file is about the kind of database, not about a failed
  // connection.
  const std::string pg = Config(dir, "pg.yaml", "postgres", "host=db.example");
  const std::string none = Config(dir, "none.yaml", "bolt", dir.Path() + "/none.db");
  // Known content lets the end of the test tell a refusal from an overwrite.
  const std::string taken = dir.Write("taken.db", "mine");
  // Status 2 stands for a wrong command line, status 1 for a well-formed one whose backup could
  // not be made.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of standard error
  };
  const std::vector<Case> cases = {
      {{"backup"}, 2, "backup: --conf FILE is required"},
      {{"backup", "--conf", conf}, 2, "backup: --to PATH is required"},
      {{"backup", "--conf", conf, "--to"}, 2, "backup: --to needs a path"},
      {{"backup", "--conf", conf, "--conf", conf, "--to", "x"}, 2, "backup: --conf given twice"},
      {{"backup", "--from", conf}, 2, "backup: unknown argument --from"},
      {{"backup", "--conf", conf, "--to", taken}, 1, "backup: " + taken + " already exists"},
      {{"backup", "--conf", conf, "--to", dir.Path()}, 1, "already exists"},
      {{"backup", "--conf", conf, "--to", dir.Path() + "/no/such/dir.db"}, 1, "No such file or directory"},
      {{"backup", "--conf", dir.Path() + "/missing.yaml", "--to", dir.Path() + "/m.db"}, 1, "missing.yaml"},
      {{"backup", "--conf", pg, "--to", dir.Path() + "/p.db"}, 1, "PostgreSQL database: back it up with its own tools"},
      {{"backup", "--conf", none, "--to", dir.Path() + "/n.db"}, 1, "none.db"},
  };
  for (const Case& c : cases) {
    // All cases share the assertions below, so a failure has to name the arguments it came from.
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunResult r = Admin(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  EXPECT_EQ(ReadFile(taken), "mine");
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/none.db")) << "a missing store is not created";
  // A refused backup leaves no target behind, whether the configuration is missing (m.db), names
  // PostgreSQL (p.db) or names a store that does not exist (n.db).
  for (const char* made : {"m.db", "p.db", "n.db"}) EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/" + made));
  RunResult help = Admin({"backup", "--help"});
  // Help that was asked for is a success and goes to standard output, unlike the usage errors
  // above.
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("backup --conf FILE --to PATH"), std::string::npos);
}

}  // namespace
}  // namespace tidewren::e2e
