// Export and import of one user's data against the running server: a round trip into another
// account gives the same records and scores, a faulty document stores nothing, imported logs
// are scored by place, and the import takes bodies and lists larger than other routes take.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e_api/client.h"

namespace tidewren::e2e {
namespace {

// The document with every identifier replaced by its order of first appearance and the owner
// and export time left out, so that two accounts' documents compare.
json Normalized(json doc) {
  std::map<std::string, std::string> names;
  auto rename = [&names](json& v) {
    if (!v.is_string()) return;
    auto [it, added] = names.try_emplace(v.get<std::string>(), "#" + std::to_string(names.size()));
    v = it->second;
  };
  std::function<void(json&)> walk = [&](json& v) {
    if (v.is_array()) {
      for (json& e : v) walk(e);
      return;
    }
    if (!v.is_object()) return;
    v.erase("userId");
    for (auto& [key, value] : v.items()) {
      if (key == "id" || key == "activityId" || key == "goalId" || key == "subGoalId") {
        rename(value);
      } else {
        walk(value);
      }
    }
  };
  doc.erase("exported");
  walk(doc);
  return doc;
}

class PortTest : public SharedServerTest {
 protected:
  // Two activities, a period with goals, sub-goals, tags and logs over two days (added one
  // PATCH at a time, as a person would), and an empty period.
  static void Populate(const Client& c) {
    json run = c.Ok("POST", "/api/activity/",
                    {{"name", "Run"},
                     {"icon", "r"},
                     {"dailyBonus", 5},
                     {"subActivities", json::array({{{"name", "km"}, {"unitName", "km"}, {"value", 10}},
                                                    {{"name", "hill"}, {"unitName", "m"}, {"value", 0.5}}})}})["activity"];
    json read = c.Ok("POST", "/api/activity/",
                     {{"name", "Read"},
                      {"dailyBonus", 0},
                      {"subActivities", json::array({{{"name", "page"}, {"unitName", "p"}, {"value", 1}}})}})["activity"];
    json period = c.Ok("POST", "/api/period/",
                       {{"name", "Jan"},
                        {"from", "2024-01-01T00:00:00Z"},
                        {"to", "2024-02-01T00:00:00Z"},
                        {"tags", json::array({"a", "b"})},
                        {"goals", json::array({{{"activityId", run["id"]},
                                                {"pointCount", 100},
                                                {"subGoals", json::array({{{"name", "fast"}, {"multiplier", 2}}})}},
                                               {{"activityId", read["id"]}, {"pointCount", 30}}})}})["period"];
    const std::string path = "/api/period/" + period["id"].get<std::string>();
    const json& runGoal = period["goals"][0];
    const std::string readGoal = period["goals"][1]["id"];
    auto add = [&](const std::string& goal, const std::string& sub, const std::string& date, int amount,
                   const std::string& subGoal) {
      c.Ok("PATCH", path,
           json::array({{{"addLog",
                          {{"goalId", goal}, {"subActivityId", sub}, {"subGoalId", subGoal}, {"date", date},
                           {"amount", amount}, {"description", "d" + date}}}}}));
    };
    add(runGoal["id"], run["subActivities"][0]["id"], "2024-01-02T10:00:00Z", 3, "");
    add(runGoal["id"], run["subActivities"][1]["id"], "2024-01-02T12:00:00Z", 40, runGoal["subGoals"][0]["id"]);
    add(runGoal["id"], run["subActivities"][0]["id"], "2024-01-03T08:00:00Z", 5, runGoal["subGoals"][0]["id"]);
    add(readGoal, read["subActivities"][0]["id"], "2024-01-03T09:00:00Z", 12, "");
    c.Ok("POST", "/api/period/", {{"name", "Feb"}, {"from", "2024-02-01T00:00:00Z"}, {"to", "2024-03-01T00:00:00Z"}});
  }

  static json Export(const Client& c) {
    Response r = c.Call("GET", "/api/user/export");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
    return Parse(r);
  }
};

TEST_F(PortTest, RoundTripIntoAnotherAccountGivesEqualDataAndScores) {
  Client ann(server(), "portann");
  Client bob(server(), "portbob");
  Populate(ann);
  json doc = Export(ann);
  ASSERT_TRUE(doc.is_object()) << doc;
  EXPECT_EQ(doc["format"], "tidewren-export");
  EXPECT_EQ(doc["version"], 1);
  EXPECT_TRUE(doc["exported"].is_string());
  ASSERT_EQ(doc["activities"].size(), 2u);
  ASSERT_EQ(doc["periods"].size(), 2u);
  // Each record in the wire form the routes answer.
  for (const json& a : doc["activities"]) {
    EXPECT_EQ(a, ann.Ok("GET", "/api/activity/" + a["id"].get<std::string>())["activity"]);
  }
  for (const json& p : doc["periods"]) {
    EXPECT_EQ(p, ann.Ok("GET", "/api/period/" + p["id"].get<std::string>())["period"]);
  }

  EXPECT_EQ(bob.Ok("POST", "/api/user/import", doc), json({{"imported", {{"activities", 2}, {"periods", 2}}}}));
  json copy = Export(bob);
  EXPECT_EQ(Normalized(copy), Normalized(doc));
  // Fresh identifiers, owned by bob, the references pointing at bob's records.
  json bobActivities = bob.Ok("GET", "/api/activity/")["activities"];
  for (const json& a : bobActivities) {
    EXPECT_EQ(a["userId"], bob.ID());
    for (const json& old : doc["activities"]) EXPECT_NE(a["id"], old["id"]);
  }
  for (const json& p : copy["periods"]) {
    EXPECT_EQ(p["userId"], bob.ID());
    for (const json& g : p["goals"]) {
      EXPECT_EQ(bob.Call("GET", "/api/activity/" + g["activityId"].get<std::string>()).status, 200) << g;
    }
  }
  // Scores as the rules give them for the new records: a daily bonus only on the first log
  // of a goal on a day, the sub-goal's multiplier applied.
  const json& logs = copy["periods"][0]["logs"];
  ASSERT_EQ(logs.size(), 4u);
  EXPECT_EQ(logs[0]["score"]["total"], 35);
  EXPECT_EQ(logs[1]["score"]["dailyBonus"], 0);
  EXPECT_EQ(logs[1]["score"]["total"], 40);
  // ann's data is untouched by bob's import.
  EXPECT_EQ(Normalized(Export(ann)), Normalized(doc));
}

TEST_F(PortTest, FaultyDocumentIsRefusedAndNothingIsStored) {
  Client ann(server(), "portsrc");
  Populate(ann);
  const json good = Export(ann);
  const std::string period = good["periods"][0]["id"];
  struct Case {
    std::string name;
    std::function<void(json&)> spoil;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"format", [](json& d) { d["format"] = "other"; }, "Unknown export format: \"other\""},
      {"version", [](json& d) { d["version"] = 2; }, "Unknown export version: 2"},
      {"not an object", [](json& d) { d = json::array(); }, "Not an export document: expected an object"},
      {"goal's activity", [](json& d) { d["periods"][0]["goals"][1]["activityId"] = "Anone"; },
       "periods[0].goals[1]: activity \"Anone\" is not in the document"},
      // The second period is the faulty one: the first, good, must not be stored either.
      {"late log", [](json& d) { d["periods"][1] = d["periods"][0]; d["periods"][1]["id"] = "Pother";
                                  d["periods"][1]["logs"][2]["goalId"] = "PGnone"; },
       "periods[1].logs[2]: goal \"PGnone\" is not in the period"},
      {"sub-goal", [](json& d) { d["periods"][0]["logs"][1]["subGoalId"] = "PGSnone"; },
       "periods[0].logs[1]: sub-goal \"PGSnone\" is not in goal \"" +
           good["periods"][0]["goals"][0]["id"].get<std::string>() + "\""},
      {"type", [](json& d) { d["activities"][0]["dailyBonus"] = "x"; }, ""},
      {"repeated sub-activity ID",
       [](json& d) { d["activities"][0]["subActivities"][1]["id"] = d["activities"][0]["subActivities"][0]["id"]; },
       "activities[0].subActivities[1]: sub-activity ID \"" +
           good["activities"][0]["subActivities"][0]["id"].get<std::string>() + "\" appears twice"},
      {"sub-activity without an id", [](json& d) { d["activities"][1]["subActivities"][0].erase("id"); },
       "activities[1].subActivities[0]: sub-activity without an id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client bob(server(), "portbad");
    json doc = good;
    c.spoil(doc);
    Response r = bob.Call("POST", "/api/user/import", doc);
    EXPECT_EQ(r.status, 400) << r.body;
    if (!c.text.empty()) {
      EXPECT_EQ(Parse(r), ErrorBody(400, c.text));
    }
    EXPECT_FALSE(bob.Ok("GET", "/api/activity/").contains("activities"));
    EXPECT_FALSE(bob.Ok("GET", "/api/period/").contains("periods"));
  }
  // Not JSON at all, and no session.
  Client bob(server(), "portbad");
  EXPECT_EQ(bob.Call("POST", "/api/user/import", "{").status, 400);
  EXPECT_EQ(Unwrap(server().Request("POST", "/api/user/import", good.dump())).status, 401);
  EXPECT_EQ(Unwrap(server().Request("GET", "/api/user/export")).status, 401);
}

// The scores of a period's logs, in order.
std::vector<std::int64_t> Totals(const json& period) {
  std::vector<std::int64_t> out;
  for (const json& log : period["logs"]) out.push_back(log["score"]["total"]);
  return out;
}

// Imported logs are scored by place: the first log of a goal on each UTC day earns the bonus,
// whatever IDs the document gives them; a log without an ID gets one of its own. Re-scoring
// later (a goal replaced or removed, after an activity change) keeps to the same rule.
TEST_F(PortTest, ImportedLogsEarnTheBonusByPlaceAndKeepItOnRescoring) {
  Client ann(server(), "portplace");
  // A1: bonus 4, S1 worth 1; A2: bonus 2, T1 worth 1.
  auto log = [](const char* id, const char* goal, const char* sub, const char* date, int amount) {
    json l = {{"goalId", goal}, {"subActivityId", sub}, {"date", date}, {"amount", amount}};
    if (id) l["id"] = id;
    return l;
  };
  const char* day1 = "2024-01-02T10:00:00Z";
  json doc = {
      {"format", "tidewren-export"},
      {"version", 1},
      {"activities",
       json::array({{{"id", "A1"}, {"dailyBonus", 4}, {"subActivities", json::array({{{"id", "S1"}, {"value", 1}}})}},
                    {{"id", "A2"}, {"dailyBonus", 2}, {"subActivities", json::array({{{"id", "T1"}, {"value", 1}}})}}})},
      {"periods",
       json::array({{{"id", "P1"},
                     {"goals", json::array({{{"id", "G1"}, {"activityId", "A1"}}, {{"id", "G2"}, {"activityId", "A2"}}})},
                     {"logs", json::array({log("L5", "G1", "S1", day1, 1), log("L5", "G2", "T1", day1, 1),
                                           log("L6", "G1", "S1", day1, 4), log("L5", "G1", "S1", day1, 4),
                                           log(nullptr, "G1", "S1", "2024-01-03T08:00:00Z", 1),
                                           // 22:30 UTC on 3 January: the same day as the log before.
                                           log(nullptr, "G1", "S1", "2024-01-04T00:30:00+02:00", 1)})}}})}};
  ASSERT_EQ(ann.Ok("POST", "/api/user/import", doc), json({{"imported", {{"activities", 2}, {"periods", 1}}}}));

  json period = ann.Ok("GET", "/api/period/")["periods"][0];
  const std::string path = "/api/period/" + period["id"].get<std::string>();
  EXPECT_EQ(Totals(period), (std::vector<std::int64_t>{5, 3, 4, 4, 5, 1}));
  const json& logs = period["logs"];
  EXPECT_EQ(logs[0]["id"], logs[1]["id"]);  // logs that shared an ID still do
  EXPECT_EQ(logs[0]["id"], logs[3]["id"]);
  std::set<std::string> ids;
  for (const json& l : logs) ids.insert(l["id"].get<std::string>());
  EXPECT_EQ(ids.size(), 4u);  // L5, L6 and each log without an ID its own
  const std::string g1 = period["goals"][0]["id"], g2 = period["goals"][1]["id"];
  const json run = ann.Ok("GET", "/api/activity/" + period["goals"][0]["activityId"].get<std::string>())["activity"];

  // A log added with the shared ID on that day is a new log: no second bonus for the day.
  json added = ann.Ok("PATCH", path,
                      json::array({{{"addLog", {{"id", logs[0]["id"]}, {"goalId", g1}, {"subActivityId", "S1"},
                                                {"date", day1}, {"amount", 2}}}}}))["period"];
  EXPECT_EQ(Totals(added), (std::vector<std::int64_t>{5, 3, 4, 4, 5, 1, 2}));

  // The activity's bonus changed: stored scores stay until the goal's replacement re-scores them.
  ann.Ok("PATCH", "/api/activity/" + run["id"].get<std::string>(), json::array({{{"setDailyBonus", 6}}}));
  EXPECT_EQ(Totals(ann.Ok("GET", path)["period"]), (std::vector<std::int64_t>{5, 3, 4, 4, 5, 1, 2}));
  json replaced = ann.Ok("PATCH", path, json::array({{{"replaceGoal", {{"id", g1}, {"subGoals", json::array()}}}}}))["period"];
  EXPECT_EQ(Totals(replaced), (std::vector<std::int64_t>{7, 3, 4, 4, 7, 1, 2}));
  json removed = ann.Ok("PATCH", path, json::array({{{"removeGoal", g2}}}))["period"];
  EXPECT_EQ(Totals(removed), (std::vector<std::int64_t>{7, 4, 4, 7, 1, 2}));
  EXPECT_EQ(ann.Ok("GET", path)["period"], removed);
}

// A document of one period with `logs` logs of one goal over many days.
json LargeDocument(int logs) {
  json list = json::array();
  for (int i = 0; i < logs; ++i) {
    list.push_back({{"id", "L" + std::to_string(i)}, {"goalId", "G1"}, {"subActivityId", "S" + std::to_string(i % 2)},
                    {"subGoalId", i % 3 == 0 ? "SG1" : ""}, {"amount", i % 7 + 1},
                    {"description", "log " + std::to_string(i)},
                    {"date", "2024-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) + "T08:00:00Z"}});
  }
  return {{"format", "tidewren-export"},
          {"version", 1},
          {"activities", json::array({{{"id", "A1"}, {"name", "Run"}, {"dailyBonus", 2},
                                       {"subActivities", json::array({{{"id", "S0"}, {"name", "km"}, {"unitName", "km"}, {"value", 3}},
                                                                      {{"id", "S1"}, {"name", "hill"}, {"unitName", "m"}, {"value", 1}}})}}})},
          {"periods", json::array({{{"id", "P1"}, {"name", "big"}, {"from", "2024-01-01T00:00:00Z"},
                                    {"to", "2025-01-01T00:00:00Z"},
                                    {"goals", json::array({{{"id", "G1"}, {"activityId", "A1"}, {"pointCount", 10},
                                                            {"subGoals", json::array({{{"id", "SG1"}, {"name", "x"}, {"multiplier", 2}}})}}})},
                                    {"logs", list}}})}};
}

// A POST /api/user/import of `body` written by hand on its own connection, all but its last
// byte, so that several can be completed at one moment.
Connection StartImport(const Server& server, const Client& c, const std::string& body) {
  auto opened = Connection::Open(server.Port());
  EXPECT_TRUE(opened) << opened.error();
  Connection conn = std::move(*opened);
  const std::string head = "POST /api/user/import HTTP/1.1\r\nHost: " + server.Address() +
                           "\r\nContent-Type: application/json\r\nCookie: tidewren_sessid=" + c.Session() +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  EXPECT_TRUE(conn.SendRaw(head + body.substr(0, body.size() - 1)));
  return conn;
}

// Imports take their turn: of two imports of one user completed at once, one is refused with
// 503 and Retry-After while the other runs, and another user's import goes on beside them.
TEST_F(PortTest, OneImportPerUserAtOnceOthersUsersImportBeside) {
  Client ann(server(), "portturn");
  Client bob(server(), "portturn");
  const std::string body = LargeDocument(8000).dump();  // long enough to overlap
  std::vector<Connection> conns;
  conns.push_back(StartImport(server(), ann, body));
  conns.push_back(StartImport(server(), ann, body));
  conns.push_back(StartImport(server(), bob, body));
  for (Connection& conn : conns) ASSERT_TRUE(conn.SendRaw(body.substr(body.size() - 1)));
  std::vector<Response> answers;
  for (Connection& conn : conns) answers.push_back(Unwrap(conn.ReadResponse()));

  const Response& refused = answers[0].status == 503 ? answers[0] : answers[1];
  const Response& stored = answers[0].status == 503 ? answers[1] : answers[0];
  EXPECT_EQ(stored.status, 200) << stored.body;
  EXPECT_EQ(refused.status, 503) << refused.body;
  EXPECT_EQ(Parse(refused), ErrorBody(503, "An import into this account is in progress; try again later"));
  EXPECT_EQ(refused.Header("Retry-After"), "5");
  EXPECT_EQ(answers[2].status, 200) << answers[2].body;
  // The turn ended with the import: the next one of ann's is taken.
  EXPECT_EQ(ann.Call("POST", "/api/user/import", body).status, 200);
  EXPECT_EQ(ann.Ok("GET", "/api/period/")["periods"].size(), 2u);
  EXPECT_EQ(bob.Ok("GET", "/api/period/")["periods"].size(), 1u);
}

// A period far larger than what an export holds in memory is written as its own answer has it,
// byte for byte.
TEST_F(PortTest, LargePeriodIsExportedByteForByte) {
  Client ann(server(), "portlarge");
  ASSERT_EQ(ann.Call("POST", "/api/user/import", LargeDocument(5000)).status, 200);
  const std::string id = ann.Ok("GET", "/api/period/")["periods"][0]["id"];
  const Response one = ann.Call("GET", "/api/period/" + id);
  ASSERT_EQ(one.status, 200);
  // The answer is {"period":...,"activities":[...]}.
  const std::string prefix = R"({"period":)";
  const std::size_t end = one.body.rfind(R"(,"activities":[)");
  ASSERT_TRUE(one.body.starts_with(prefix) && end != std::string::npos) << one.body.substr(0, 100);
  const std::string period = one.body.substr(prefix.size(), end - prefix.size());
  ASSERT_GT(period.size(), 1u << 20);
  const Response doc = ann.Call("GET", "/api/user/export");
  ASSERT_EQ(doc.status, 200);
  const std::size_t at = doc.body.find(R"("periods":[)");
  ASSERT_NE(at, std::string::npos);
  EXPECT_TRUE(doc.body.substr(at) == R"("periods":[)" + period + "]}");  // not printed: a megabyte
}

// The import takes bodies up to server.max_import_bytes, past server.max_body_bytes and the
// whole body budget (its bodies are held apart from it); the other routes keep their limits.
TEST(PortLimits, ImportTakesBodiesUpToItsOwnLimit) {
  ServerOptions options;
  options.max_body_bytes = 100000;
  options.extra_yaml = "  max_import_bytes: 400000\n  body_budget_bytes: 150000\n";
  Server server(options);
  ASSERT_TRUE(server.Start());
  Client ann(server, "portbig");
  json doc = {{"format", "tidewren-export"}, {"version", 1}, {"activities", json::array()},
              {"periods", json::array({{{"id", "P1"}, {"name", std::string(200000, 'n')}}})}};
  EXPECT_EQ(ann.Call("POST", "/api/user/import", doc).status, 200);
  EXPECT_EQ(ann.Ok("GET", "/api/period/")["periods"][0]["name"].get<std::string>().size(), 200000u);

  doc["periods"][0]["name"] = std::string(500000, 'n');
  EXPECT_EQ(ann.Call("POST", "/api/user/import", doc).status, 413);
  const std::string big = json{{"username", std::string(70000, 'u')}, {"password", "secret12"}}.dump();
  EXPECT_EQ(Unwrap(server.Request("POST", "/api/user/login", big)).status, 413);
  EXPECT_EQ(ann.Call("POST", "/api/period/", {{"name", std::string(120000, 'n')}}).status, 413);
}

// A document of more than 100,000 list elements, which no other body may hold, imports whole.
TEST_F(PortTest, DocumentOfMoreListElementsThanOtherBodiesImports) {
  Client ann(server(), "portmany");
  std::string tags = R"("")";
  for (int i = 0; i < 100000; ++i) tags += R"(,"")";
  const std::string doc = R"({"format":"tidewren-export","version":1,"activities":[],"periods":[{"id":"P1","name":"many","tags":[)" +
                          tags + "]}]}";
  const Response imported = ann.Call("POST", "/api/user/import", doc);
  ASSERT_EQ(imported.status, 200) << imported.body;
  EXPECT_EQ(Parse(imported), json({{"imported", {{"activities", 0}, {"periods", 1}}}}));
  const std::string id = ann.Ok("GET", "/api/period/")["periods"][0]["id"];
  EXPECT_EQ(ann.Ok("GET", "/api/period/" + id)["period"]["tags"].size(), 100001u);
  const Response refused = ann.Call("POST", "/api/period/", R"({"name":"x","tags":[)" + tags + "]}");
  EXPECT_EQ(Parse(refused), ErrorBody(400, "json: a body holds at most 100000 list elements in all"));
}

}  // namespace
}  // namespace tidewren::e2e
