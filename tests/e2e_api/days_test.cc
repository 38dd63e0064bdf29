// Reading logs without reading them all: the period list with summaries in place of logs
// (?logs=none), and the user's logs by local day across periods with streaks (/api/user/days).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_api/client.h"

namespace tidewren::e2e {
namespace {

class DaysTest : public SharedServerTest {
 protected:
  // An activity worth 1 a unit without a bonus: a log scores its amount.
  static std::string MakeActivity(const Client& c, const std::string& name) {
    json body = {{"name", name}, {"subActivities", json::array({{{"name", "s"}, {"unitName", "u"}, {"value", 1}}})}};
    json a = c.Ok("POST", "/api/activity/", body)["activity"];
    return a["id"];
  }
  static std::string SubOf(const Client& c, const std::string& activity) {
    return c.Ok("GET", "/api/activity/" + activity)["activity"]["subActivities"][0]["id"];
  }
  // A period with one goal per activity; gives it as made.
  static json MakePeriod(const Client& c, const std::vector<std::string>& activities, const char* from = "2026-01-01T00:00:00Z") {
    json goals = json::array();
    for (const std::string& a : activities) goals.push_back({{"activityId", a}, {"pointCount", 10}});
    return c.Ok("POST", "/api/period/", json{{"name", "p"}, {"from", from}, {"goals", goals}})["period"];
  }
  // Adds one log a date of `goal` (the period's goal number `goal`) with that amount.
  static json AddLogs(const Client& c, const json& period, std::size_t goal, const std::string& sub,
                      const std::vector<std::pair<std::string, int>>& logs) {
    json updates = json::array();
    for (const auto& [date, amount] : logs) {
      updates.push_back({{"addLog",
                          {{"goalId", period["goals"][goal]["id"]}, {"subActivityId", sub}, {"date", date}, {"amount", amount}}}});
    }
    return c.Ok("PATCH", "/api/period/" + period["id"].get<std::string>(), updates)["period"];
  }
  static json Days(const Client& c, const std::string& query) { return c.Ok("GET", "/api/user/days?" + query); }
};

TEST_F(DaysTest, ListWithoutLogsSummarisesEachPeriodInTheSameEnvelope) {
  Client ann(server(), "sum");
  EXPECT_EQ(ann.Call("GET", "/api/period/?logs=none").body, "{}");
  const std::string run = MakeActivity(ann, "Run"), row = MakeActivity(ann, "Row");
  json second = MakePeriod(ann, {run, row}, "2026-02-01T00:00:00Z");
  json first = MakePeriod(ann, {run}, "2026-01-01T00:00:00Z");
  AddLogs(ann, second, 0, SubOf(ann, run), {{"2026-02-01T10:00:00Z", 3}, {"2026-02-02T10:00:00Z", 4}});
  AddLogs(ann, second, 1, SubOf(ann, row), {{"2026-02-02T10:00:00Z", -2}});

  const json full = ann.Ok("GET", "/api/period/");
  Response r = ann.Call("GET", "/api/period/?logs=none");
  ASSERT_EQ(r.status, 200) << r.body;
  const json summed = Parse(r);
  ASSERT_EQ(summed.size(), 1u);
  ASSERT_EQ(summed["periods"].size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    json p = full["periods"][i];
    const json logs = p["logs"];
    json want_goals = json::array();
    for (const json& goal : p["goals"]) {
      std::int64_t count = 0, score = 0;
      for (const json& log : logs) {
        if (log["goalId"] != goal["id"]) continue;
        ++count;
        score += log["score"]["total"].get<std::int64_t>();
      }
      want_goals.push_back({{"goalId", goal["id"]}, {"logCount", count}, {"score", score}});
    }
    std::int64_t total = 0;
    for (const json& log : logs) total += log["score"]["total"].get<std::int64_t>();
    p.erase("logs");
    p["summary"] = {{"logCount", logs.size()}, {"score", total}, {"goals", want_goals}};
    EXPECT_EQ(summed["periods"][i], p);
  }
  EXPECT_EQ(summed["periods"][0]["id"], first["id"]);  // the same order: by start
  EXPECT_EQ(summed["periods"][1]["summary"]["score"], 5);
  // Keys in their order, "summary" where "logs" stood.
  EXPECT_NE(r.body.find(R"("subGoals":[]}],"summary":{"logCount":0,"score":0,"goals":[{"goalId":)"), std::string::npos) << r.body;

  for (const char* bad : {"?logs=all", "?logs=", "?logs=None", "?logs=all&logs=none"}) {
    EXPECT_EQ(Parse(ann.Call("GET", std::string("/api/period/") + bad)),
              ErrorBody(400, "The only value of \"logs\" is \"none\""))
        << bad;
  }
  EXPECT_EQ(ann.Call("GET", "/api/period/?logs=none&logs=all").status, 200);  // the first value holds
  EXPECT_EQ(ann.Call("GET", "/api/period/?other=1").body, ann.Call("GET", "/api/period/").body);
}

TEST_F(DaysTest, RefusesBadRangesAndZones) {
  Client ann(server(), "days");
  const std::string range = "from=2026-01-01&to=2026-01-31";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"from\" must be a date written YYYY-MM-DD"},
      {"to=2026-01-01", "\"from\" must be a date written YYYY-MM-DD"},
      {"from=2026-01-01", "\"to\" must be a date written YYYY-MM-DD"},
      {"from=2026-02-30&to=2026-03-01", "\"from\" must be a date written YYYY-MM-DD"},
      {"from=2026-1-1&to=2026-03-01", "\"from\" must be a date written YYYY-MM-DD"},
      {"from=2026-01-01&to=2026-01-01T00:00:00Z", "\"to\" must be a date written YYYY-MM-DD"},
      {"from=2026-01-02&to=2026-01-01", "\"from\" is after \"to\""},
      {"from=2026-01-01&to=2027-02-05", "A range holds at most 400 days"},  // 401 days
      {range + "&tz=Mars/Olympus", "Unknown time zone"},
      {range + "&tz=../../../../etc/passwd", "Unknown time zone"},
      {range + "&tz=%2Fetc%2Fpasswd", "Unknown time zone"},
      {range + "&tz=Europe/%2E%2E/%2E%2E/etc/passwd", "Unknown time zone"},
      {range + "&tz=Europe", "Unknown time zone"},
      {range + "&tz=%00", "Unknown time zone"},
  };
  for (const auto& [query, text] : cases) {
    EXPECT_EQ(Parse(ann.Call("GET", "/api/user/days?" + query)), ErrorBody(400, text)) << query;
  }
  EXPECT_EQ(Days(ann, "from=2026-01-01&to=2027-02-04"),  // 400 days
            (json{{"from", "2026-01-01"}, {"to", "2027-02-04"}, {"tz", "UTC"}, {"days", json::array()},
                  {"streaks", json::array()}}));
  EXPECT_EQ(Days(ann, range + "&tz=Asia/Tokyo")["tz"], "Asia/Tokyo");
  EXPECT_EQ(Unwrap(server().Request("GET", "/api/user/days?" + range)).status, 401);
}

TEST_F(DaysTest, LogsFallOnTheZonesDaysAcrossPeriodsWithStreaks) {
  Client ann(server(), "days");
  const std::string run = MakeActivity(ann, "Run"), row = MakeActivity(ann, "Row");
  const std::string run_sub = SubOf(ann, run), row_sub = SubOf(ann, row);
  json winter = MakePeriod(ann, {run}, "2026-03-01T00:00:00Z");
  json spring = MakePeriod(ann, {run, row}, "2026-03-29T00:00:00Z");
  // Berlin changes to summer time at 01:00Z on 29 March.
  AddLogs(ann, winter, 0, run_sub,
          {{"2026-03-26T12:00:00Z", 1},
           {"2026-03-27T23:30:00Z", 2},        // 00:30 on the 28th in Berlin, the 27th in UTC
           {"2026-03-29T00:30:00+00:00", 4}});  // 01:30+01:00 on the 29th
  AddLogs(ann, spring, 0, run_sub,
          {{"2026-03-29T21:30:00Z", 8},         // 23:30+02:00 on the 29th
           {"2026-03-29T22:30:00Z", 16},        // 00:30+02:00 on the 30th
           {"2026-03-31T09:00:00-07:00", 32}});  // 18:00+02:00 on the 31st
  AddLogs(ann, spring, 1, row_sub, {{"2026-03-29T10:00:00Z", 64}, {"2026-04-02T10:00:00Z", 128}});

  const json berlin = Days(ann, "from=2026-03-27&to=2026-04-01&tz=Europe/Berlin");
  auto day = [](const char* date, int count, int score, json activities) {
    return json{{"date", date}, {"logCount", count}, {"score", score}, {"activities", std::move(activities)}};
  };
  auto act = [](const std::string& id, int count, int score) {
    return json{{"activityId", id}, {"logCount", count}, {"score", score}};
  };
  const bool run_first = run < row;
  auto both = [&](json a, json b) { return run_first ? json::array({a, b}) : json::array({b, a}); };
  EXPECT_EQ(berlin["days"], json::array({day("2026-03-28", 1, 2, {act(run, 1, 2)}),
                                         day("2026-03-29", 3, 76, both(act(run, 2, 12), act(row, 1, 64))),
                                         day("2026-03-30", 1, 16, {act(run, 1, 16)}),
                                         day("2026-03-31", 1, 32, {act(run, 1, 32)})}));
  // Run: 28, 29, 30, 31 and 1 April (`to`) has none yet: still current. Row: the 29th only.
  json run_streak = {{"activityId", run}, {"current", 4}, {"longest", 4}, {"lastDay", "2026-03-31"}};
  json row_streak = {{"activityId", row}, {"current", 0}, {"longest", 1}, {"lastDay", "2026-03-29"}};
  EXPECT_EQ(berlin["streaks"], run_first ? json::array({run_streak, row_streak}) : json::array({row_streak, run_streak}));

  // In UTC the days differ; the log of 2 April shows once the range reaches it.
  const json utc = Days(ann, "from=2026-03-27&to=2026-04-02");
  EXPECT_EQ(utc["days"][0], day("2026-03-27", 1, 2, {act(run, 1, 2)}));
  EXPECT_EQ(utc["days"][1], day("2026-03-29", 4, 92, both(act(run, 3, 28), act(row, 1, 64))));
  EXPECT_EQ(utc["days"].back(), day("2026-04-02", 1, 128, {act(row, 1, 128)}));
  EXPECT_EQ(utc["streaks"][run_first ? 0 : 1]["current"], 0);  // nothing on 1 or 2 April
  EXPECT_EQ(utc["streaks"][run_first ? 1 : 0]["current"], 1);

  // A removed goal takes its logs with it: Row leaves the days and the streaks.
  ann.Ok("PATCH", "/api/period/" + spring["id"].get<std::string>(),
         json::array({{{"removeGoal", spring["goals"][1]["id"]}}}));
  const json after = Days(ann, "from=2026-03-27&to=2026-04-01&tz=Europe/Berlin");
  EXPECT_EQ(after["days"][1], day("2026-03-29", 2, 12, {act(run, 2, 12)}));
  EXPECT_EQ(after["streaks"], json::array({run_streak}));

  // Another user sees none of it; a token reads the same as the session.
  Client bob(server(), "days");
  EXPECT_EQ(Days(bob, "from=2026-03-27&to=2026-04-01")["days"], json::array());
  json token = ann.Ok("POST", "/api/user/tokens", json{{"name", "days"}});
  Response by_token = Unwrap(server().Request("GET", "/api/user/days?from=2026-03-27&to=2026-04-01&tz=Europe%2FBerlin", "",
                                              {{"Authorization", "Bearer " + token["secret"].get<std::string>()}}));
  EXPECT_EQ(Parse(by_token), after);
}

}  // namespace
}  // namespace tidewren::e2e
