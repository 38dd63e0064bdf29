// tidewren-admin copy: a store filled through the API, copied from the embedded store to
// PostgreSQL and back, holds the same bytes, and a server on each copy answers the same.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness.h"
#include "pg/pg_testing.h"

namespace tidewren::e2e {
namespace {

using nlohmann::json;

RunResult Admin(const std::vector<std::string>& args) { return RunProgram(TIDEWREN_ADMIN_BIN, args, 120); }

// A configuration file holding only the database section.
std::string DatabaseConfig(const TempDir& dir, const std::string& name, const std::string& driver,
                           const std::string& path) {
  // Dumping the path as JSON quotes and escapes it, so a whole PostgreSQL connection string stays
  // one YAML value, whatever spaces or colons it holds.
  return dir.Write(name, "database:\n  driver: " + driver + "\n  path: " + json(path).dump() + "\n");
}

// The digest lines of a copy's report ("periods: 3 records, digest ...").
std::vector<std::string> DigestLines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    // A last line without a newline ends at the end of the text. Then at becomes size + 1, which
    // also ends the loop.
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    if (line.find(" digest ") != std::string::npos) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// What a user's client sees: the list routes, and each period with its goals' activities.
struct Seen {
  std::map<std::string, std::string> answers;  // path -> status and body
};

// One user of the store: the session cookie they got before the copy.
struct User {
  // Also the prefix of the keys in Observe, which keeps two users' answers to one path apart:
  // "ann/api/period/" and "bob/api/period/".
  std::string name;
  CookieJar jar;
};

// A transport failure is returned as text, so it appears as a difference between two observations.
// Otherwise the status and a space come first, which Observe cuts off with substr(4) before
// parsing.
std::string Get(const Server& server, const User& user, const std::string& path) {
  auto r = server.Request("GET", path, "", user.jar.With());
  if (!r) return "transport: " + r.error();
  return std::to_string(r->status) + " " + r->body;
}

// Everything each user reads, through their own sessions (which the copy carries over).
std::map<std::string, std::string> Observe(const Server& server, const std::vector<User>& users) {
  std::map<std::string, std::string> out;
  for (const User& u : users) {
    for (const char* path : {"/api/user/", "/api/activity/", "/api/period/"}) {
      out[u.name + path] = Get(server, u, path);
    }
    json periods = json::parse(Get(server, u, "/api/period/").substr(4), nullptr, false);
    for (const json& p : periods.value("periods", json::array())) {
      const std::string path = "/api/period/" + p["id"].get<std::string>();
      out[u.name + path] = Get(server, u, path);
      // Activities are reached through the goals, so one that two periods use is read twice and
      // lands on the same key. For a user made by Fill this gives 3 lists, 3 periods and 3
      // activities, 9 entries in all.
      for (const json& g : p["goals"]) {
        const std::string a = "/api/activity/" + g["activityId"].get<std::string>();
        out[u.name + a] = Get(server, u, a);
      }
    }
  }
  return out;
}

// Two users with activities, periods and scored logs, registered and logged in.
std::vector<User> Fill(const Server& server) {
  std::vector<User> users;
  for (const std::string name : {"ann", "bob"}) {
    User u{name, {}};
    const std::string creds = json{{"username", name}, {"password", "secret12"}}.dump();
    EXPECT_EQ(server.Request("POST", "/api/user/register", creds)->status, 200);
    auto login = server.Request("POST", "/api/user/login", creds);
    EXPECT_EQ(login->status, 200);
    // The jar must hold the session before the first use of call below, which sends it with each
    // request.
    u.jar.Update(*login);
    // Sends a request as this user, expects 200 and gives the parsed body, so that later steps can
    // take the server's ids from it.
    auto call = [&](const std::string& method, const std::string& path, const json& body) {
      auto r = server.Request(method, path, body.dump(), u.jar.With());
      EXPECT_EQ(r->status, 200) << path << " " << r->body;
      return json::parse(r->body);
    };
    std::vector<json> acts;
    // The names run backwards: acts[0] is "ann-act2" and acts[2] is "ann-act0". Daily bonuses are
    // 0, 1, 2 and sub-activity values 1.5, 2.5, 3.5, so no two activities of a user are alike.
    for (int i = 0; i < 3; ++i) {
      acts.push_back(call("POST", "/api/activity/",
                          {{"name", name + "-act" + std::to_string(2 - i)},  // listed by name: not insertion order
                           {"dailyBonus", i},
                           {"subActivities", json::array({{{"name", "s"}, {"unitName", "u"}, {"value", 1.5 + i}}})}})["activity"]);
    }
    for (int p = 0; p < 3; ++p) {
      // Period p runs for one month, from the first of month p + 1 to the first of the next: p = 2
      // gives 2024-03-01 to 2024-04-01. Its goals use acts[p] and acts[(p + 1) % 3], for p = 2
      // acts[2] and acts[0], so each activity serves two periods.
      json period = call("POST", "/api/period/",
                         {{"name", name + "-p" + std::to_string(p)},
                          {"from", "2024-0" + std::to_string(p + 1) + "-01T00:00:00Z"},
                          {"to", "2024-0" + std::to_string(p + 2) + "-01T00:00:00Z"},
                          {"goals", json::array({{{"activityId", acts[p]["id"]}, {"pointCount", 10}},
                                                 {{"activityId", acts[(p + 1) % 3]["id"]}, {"pointCount", 5}}})}})["period"];
      for (int l = 0; l < 4; ++l) {
        const json& goal = period["goals"][l % 2];
        // Follows the order of the goals above, so that the logged sub-activity belongs to the
        // goal's own activity. Logs 0 and 2 go to the first goal, 1 and 3 to the second; with p =
        // 2 and l = 1 that is acts[0].
        const json& act = acts[l % 2 == 0 ? p : (p + 1) % 3];
        call("PATCH", "/api/period/" + period["id"].get<std::string>(),
             json::array({{{"addLog",
                            {{"goalId", goal["id"]}, {"subActivityId", act["subActivities"][0]["id"]},
                             {"date", "2024-0" + std::to_string(p + 1) + "-0" + std::to_string(l + 1) + "T10:00:00Z"},
                             {"amount", l + 1}}}}}));
      }
    }
    // The lambda refers to u, so the move has to come after its last use.
    users.push_back(std::move(u));
  }
  return users;
}

// The copy's indexes work on: an activity in use by a period stays, a new one is listed.
void ExpectIndexesLive(const Server& server, const User& user) {
  json listed = json::parse(Get(server, user, "/api/activity/").substr(4));
  // The list is sorted by name, so for a user from Fill this is "ann-act0", which is acts[2]. The
  // periods with p = 1 and p = 2 have goals on it, hence the 412 below.
  const std::string first = listed["activities"][0]["id"];
  auto removed = server.Request("DELETE", "/api/activity/" + first, "", user.jar.With());
  EXPECT_EQ(removed->status, 412) << removed->body;
  auto made = server.Request("POST", "/api/activity/", R"({"name":"zz-new"})", user.jar.With());
  EXPECT_EQ(made->status, 200) << made->body;
  json after = json::parse(Get(server, user, "/api/activity/").substr(4));
  // The refused delete took nothing away and the new activity adds one: 3 become 4.
  EXPECT_EQ(after["activities"].size(), listed["activities"].size() + 1);
}

TEST(AdminCopy, EmbeddedToPostgresAndBackKeepsBytesAndAnswers) {
  if (!pgtest::TestDatabase()) GTEST_SKIP() << "TIDEWREN_TEST_PG is not set";
  TempDir dir;
  ServerOptions bolt;
  bolt.driver = "bolt";
  Server source(bolt);
  ASSERT_TRUE(source.Start());
  const std::vector<User> users = Fill(source);
  // The state beside the records goes too: bob disabled (his session ended), an invite.
  source.Stop();
  ASSERT_EQ(Admin({"user", "--conf", source.ConfigPath(), "disable", "bob"}).status, 0);
  RunResult invite = Admin({"user", "--conf", source.ConfigPath(), "invite"});
  ASSERT_EQ(invite.status, 0) << invite.err;
  const std::string code = invite.out.substr(0, invite.out.find('\n'));
  ASSERT_TRUE(source.Start());
  const auto before = Observe(source, users);
  source.Stop();

  auto schema = pgtest::Schema::Create();
  ASSERT_TRUE(schema) << schema.error();
  const std::string toPg = DatabaseConfig(dir, "pg.yaml", "postgres", schema->Conninfo());
  RunResult there = Admin({"copy", "--from", source.ConfigPath(), "--to", toPg});
  ASSERT_EQ(there.status, 0) << there.err;
  // 2 users, 1 session, 6 activities, 6 periods, 2 account states, 1 session stamp, 1 invite.
  EXPECT_NE(there.out.find("copied 19 records"), std::string::npos) << there.out;
  const std::vector<std::string> digests = DigestLines(there.out);
  ASSERT_EQ(digests.size(), 9u) << there.out;
  // The kinds in their order, the records' first.
  std::string kinds;
  for (const std::string& line : digests) kinds += line.substr(0, line.find(" digest ")) + "\n";
  EXPECT_EQ(kinds,
            "users: 2 records,\nsessions: 1 records,\nactivities: 6 records,\nperiods: 6 records,\n"
            "tokens: 0 records,\naccount states: 2 records,\nsession stamps: 1 records,\n"
            "token stamps: 0 records,\ninvites: 1 records,\n");
  // The help of copy names every kind the copy reports.
  const std::string help = Admin({"--help"}).out;
  const std::size_t copyHelp = help.find("copy --from");
  const std::string copyText = help.substr(copyHelp, help.find("backup --conf") - copyHelp);
  for (const std::string& line : digests) {
    const std::string kind = line.substr(0, line.find(':'));
    EXPECT_NE(copyText.find(kind), std::string::npos) << kind << " is missing from: " << copyText;
  }

  // A target that holds records is refused, and left as it is.
  RunResult again = Admin({"copy", "--from", source.ConfigPath(), "--to", toPg});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("the target database is not empty: it holds 2 users"), std::string::npos) << again.err;

  const std::string back = dir.Path() + "/back.db";
  const std::string toBolt = DatabaseConfig(dir, "back.yaml", "bolt", back);
  RunResult home = Admin({"copy", "--from", toPg, "--to", toBolt});
  ASSERT_EQ(home.status, 0) << home.err;
  // The same bytes in all three: each copy checked its target against its source.
  EXPECT_EQ(DigestLines(home.out), digests);

  ServerOptions onPg;
  onPg.driver = "postgres";
  onPg.path = schema->Conninfo();
  Server pgServer(onPg);
  ASSERT_TRUE(pgServer.Start());
  EXPECT_EQ(Observe(pgServer, users), before);
  ExpectIndexesLive(pgServer, users[0]);
  const std::string bobCreds = json{{"username", "bob"}, {"password", "secret12"}}.dump();
  auto disabled = pgServer.Request("POST", "/api/user/login", bobCreds);
  EXPECT_EQ(disabled->body, R"({"error":{"code":403,"text":"Account disabled"}})");
  pgServer.Stop();

  ServerOptions onBack;
  onBack.driver = "bolt";
  onBack.path = back;
  onBack.allow_register = false;
  Server backServer(onBack);
  ASSERT_TRUE(backServer.Start());
  EXPECT_EQ(Observe(backServer, users), before);
  ExpectIndexesLive(backServer, users[0]);
  EXPECT_EQ(backServer.Request("POST", "/api/user/login", bobCreds)->status, 403);
  // The invite made on the first store registers on the last one.
  const std::string cy = json{{"username", "cy"}, {"password", "secret12"}, {"invite", code}}.dump();
  EXPECT_EQ(backServer.Request("POST", "/api/user/register", cy)->status, 200);
}

TEST(AdminCopy, UsageAndRefusals) {
  // Status 2 is for a command line that is wrong in itself, status 1 for a well-formed one that
  // cannot be carried out.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of standard error
  };
  TempDir dir;
  // The test never creates this store. Each case that names the file expects a refusal for some
  // other reason.
  const std::string a = DatabaseConfig(dir, "a.yaml", "bolt", dir.Path() + "/a.db");
  const std::string bad = DatabaseConfig(dir, "bad.yaml", "nosuch", "x");
  const std::vector<Case> cases = {
      {{}, 2, "no command given"},
      {{"frobnicate"}, 2, "unknown command frobnicate"},
      {{"copy"}, 2, "copy: --from FILE is required"},
      {{"copy", "--from", a}, 2, "copy: --to FILE is required"},
      {{"copy", "--from"}, 2, "copy: --from needs a file"},
      {{"copy", "--from", a, "--from", a}, 2, "copy: --from given twice"},
      {{"copy", "--from", a, "--to", a, "extra"}, 2, "copy: unknown argument extra"},
      {{"copy", "--from", a, "--to", a}, 1, "copy: --from and --to name the same database"},
      {{"copy", "--from", a, "--to", bad}, 1, "Database driver nosuch not recognized."},
      {{"copy", "--from", dir.Path() + "/missing.yaml", "--to", a}, 1, "missing.yaml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunResult r = Admin(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // Wrong command lines must also point to the help; the status 1 cases are not checked for that
    // hint.
    if (c.status == 2) {
      EXPECT_NE(r.err.find("Run 'tidewren-admin --help'"), std::string::npos);
    }
  }
  // Each spelling gives the same general text, also after a command. The first element names its
  // type because the compiler deduces the list's element type from it; the bare braces then
  // convert.
  for (const std::vector<std::string>& help : {std::vector<std::string>{"--help"}, {"-h"}, {"help"}, {"copy", "--help"}}) {
    RunResult r = Admin(help);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: tidewren-admin <command>"), std::string::npos);
    EXPECT_NE(r.out.find("copy --from FROM.yaml --to TO.yaml"), std::string::npos);
  }
}

}  // namespace
}  // namespace tidewren::e2e
