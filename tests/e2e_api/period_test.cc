// The /api/period routes against the running server: creation, scoring of added logs,
// re-scoring after goal changes, ownership and concurrent changes of one period.
#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e_api/client.h"

namespace tidewren::e2e {
namespace {

// Periods are created, patched, read and deleted through real requests, and the answers are
// compared as JSON. The usual path runs from MakeActivity to a Goal naming that activity, then to
// MakePeriod, and on to Patch with AddLog entries. The server assigns the ids, so a test has to
// read goal, sub-goal and sub-activity ids out of one answer before it can build the next request.
// Tests register their own users on the shared server, which keeps lists and counts free of other
// tests' records.
class PeriodTest : public SharedServerTest {
 protected:
  // An activity of `client` with one sub-activity "s" worth `value` per unit.
  static json MakeActivity(const Client& client, const std::string& name, std::int64_t bonus, double value = 1) {
    json body = {{"name", name},
                 {"dailyBonus", bonus},
                 {"subActivities", json::array({{{"name", "s"}, {"unitName", "u"}, {"value", value}}})}};
    // Ok records a wrong status but does not stop the test; after a JSON error body this gives
    // null, and the caller fails on it later.
    return client.Ok("POST", "/api/activity/", body)["activity"];
  }
  // The conversion to a string throws when the id is not a string, for instance after a failed
  // creation.
  static std::string SubOf(const json& activity) { return activity["subActivities"][0]["id"]; }

  static json MakePeriod(const Client& client, const json& body) {
    return client.Ok("POST", "/api/period/", body)["period"];
  }
  static std::string PathOf(const json& period) { return "/api/period/" + period["id"].get<std::string>(); }

  // Only the activity's id goes into the goal. The goal's own id is left out because the server
  // assigns it.
  static json Goal(const json& activity, json sub_goals = json::array()) {
    return {{"activityId", activity["id"]}, {"pointCount", 1}, {"subGoals", std::move(sub_goals)}};
  }
  // Gives one update object. A PATCH body is an array of updates, so callers wrap the result in
  // json::array. An empty `sub_goal` means the log names none and is scored with a null
  // multiplier.
  static json AddLog(const std::string& goal, const std::string& sub, const std::string& date, std::int64_t amount,
                     const std::string& sub_goal = "") {
    return {{"addLog",
             {{"goalId", goal}, {"subActivityId", sub}, {"subGoalId", sub_goal}, {"date", date}, {"amount", amount}}}};
  }
  // PATCHes `updates` and gives the period answered.
  static json Patch(const Client& client, const json& period, const json& updates) {
    return client.Ok("PATCH", PathOf(period), updates)["period"];
  }
  // The period without its points in time: a time read back from the store carries the
  // server's zone, one taken from a request body keeps the client's.
  static json Stable(json period) {
    // The period was passed by value, so the caller's copy keeps its times.
    period.erase("from");
    period.erase("to");
    for (json& log : period["logs"]) {
      log.erase("date");
      log.erase("submitTime");
    }
    return period;
  }
  // The bonuses come in the order of the period's logs, so a test can expect them by position.
  static std::vector<std::int64_t> Bonuses(const json& period) {
    std::vector<std::int64_t> out;
    // `period` is const here, and reading a missing key of a const json is undefined, so "logs"
    // must be present.
    for (const json& log : period["logs"]) out.push_back(log["score"]["dailyBonus"]);
    return out;
  }
};

TEST_F(PeriodTest, ListIsEmptyThenSortedByStartInstant) {
  Client ann(server(), "ann");
  EXPECT_EQ(ann.Call("GET", "/api/period/").body, "{}");
  // The periods are created out of order, so that creation order cannot pass for sorted order.
  MakePeriod(ann, {{"name", "third"}, {"from", "2020-03-03T00:00:00Z"}});
  MakePeriod(ann, {{"name", "first"}, {"from", "2020-03-01T00:00:00Z"}});
  // 01:00+02:00 on the 2nd is 23:00 UTC on the 1st: after "first", before "second".
  MakePeriod(ann, {{"name", "second"}, {"from", "2020-03-02T12:00:00Z"}});
  MakePeriod(ann, {{"name", "first-b"}, {"from", "2020-03-02T01:00:00+02:00"}});
  Client bob(server(), "bob");
  // This period has no "from" and so starts in the year 1; it would come first in ann's list if
  // users' lists were mixed.
  MakePeriod(bob, {{"name", "bob's"}});

  std::vector<std::string> names;
  Response list = ann.Call("GET", "/api/period/");
  ASSERT_EQ(list.status, 200) << list.body;
  const json periods = Parse(list)["periods"];
  for (const json& p : periods) names.push_back(p["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"first", "first-b", "second", "third"}));
}

TEST_F(PeriodTest, CreateDropsLogsAndMakesListsPresent) {
  Client ann(server(), "ann");
  json act = MakeActivity(ann, "Run", 0);
  // The ids, the owner and the logs sent here must not be taken over, the repeated tag must
  // collapse, and the null list must become an empty one.
  json made = MakePeriod(ann, {{"id", "Pmine"},
                               {"userId", "somebody"},
                               {"name", "May"},
                               {"from", "2020-05-01T00:00:00+02:00"},
                               {"tags", {"a", "b", "a"}},
                               {"goals", json::array({{{"id", "PGmine"}, {"activityId", act["id"]}, {"subGoals", nullptr}}})},
                               {"logs", json::array({{{"id", "L1"}, {"goalId", "PGmine"}, {"amount", 3}}})}});
  std::string id = made["id"];
  EXPECT_EQ(id.size(), 12u);
  EXPECT_EQ(id[0], 'P');
  EXPECT_EQ(made["userId"], ann.ID());
  // The client's +02:00 offset is kept, because this answer comes from the request body.
  EXPECT_EQ(made["from"], "2020-05-01T00:00:00+02:00");
  EXPECT_EQ(made["tags"], (json{"a", "b"}));
  EXPECT_EQ(made["logs"], json::array());
  ASSERT_EQ(made["goals"].size(), 1u);
  EXPECT_EQ(made["goals"][0]["id"].get<std::string>().substr(0, 2), "PG");
  EXPECT_NE(made["goals"][0]["id"], "PGmine");
  EXPECT_EQ(made["goals"][0]["subGoals"], json::array());

  Response bare = ann.Call("POST", "/api/period/", "{}");
  ASSERT_EQ(bare.status, 200) << bare.body;
  json b = Parse(bare)["period"];
  // The raw text is compared, not the parsed JSON, so the order of the keys and the presence of
  // empty lists are fixed too. Times that were not given appear as the first instant of the year
  // 1.
  EXPECT_EQ(bare.body, "{\"period\":{\"id\":\"" + b["id"].get<std::string>() + "\",\"userId\":\"" + ann.ID() +
                           "\",\"from\":\"0001-01-01T00:00:00Z\",\"to\":\"0001-01-01T00:00:00Z\",\"name\":\"\","
                           "\"tags\":[],\"goals\":[],\"logs\":[]}}");
  // An empty body is an error, unlike the empty object above.
  EXPECT_EQ(Parse(ann.Call("POST", "/api/period/", "")), ErrorBody(400, "EOF"));
}

TEST_F(PeriodTest, GetOneAnswersGoalActivitiesInFirstUseOrder) {
  Client ann(server(), "ann");
  json x = MakeActivity(ann, "X", 0);
  json y = MakeActivity(ann, "Y", 0);
  // Y is used first and again last, so the expected activities are Y then X, with Y listed once.
  json p = MakePeriod(ann, {{"goals", json::array({Goal(y), Goal(x), Goal(y)})}});
  json got = ann.Ok("GET", PathOf(p));
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(Stable(got["period"]), Stable(p));
  EXPECT_EQ(got["activities"], json::array({y, x}));

  json bare = MakePeriod(ann, {{"name", "no goals"}});
  json alone = ann.Ok("GET", PathOf(bare));
  // Without goals the "activities" key is missing altogether, not an empty array.
  EXPECT_EQ(alone.size(), 1u);
  EXPECT_EQ(Stable(alone["period"]), Stable(bare));

  // A goal naming another user's activity, or none at all, answers as a missing activity.
  Client eve(server(), "eve");
  json theirs = MakeActivity(eve, "Z", 0);
  for (const json& goal : {Goal(theirs), json{{"activityId", "Anothere"}}}) {
    // Creating the period succeeds even with such a goal; it is the later GET that is refused,
    // although the first goal is good.
    json q = MakePeriod(ann, {{"goals", json::array({Goal(x), goal})}});
    EXPECT_EQ(Parse(ann.Call("GET", PathOf(q))), ErrorBody(404, "Activity not found"));
  }
}

TEST_F(PeriodTest, AddedLogsAreScoredWithTheDailyBonusByUTCDay) {
  Client ann(server(), "ann");
  json act = MakeActivity(ann, "Run", 10, 2.5);
  const std::string sub = SubOf(act);
  json p = MakePeriod(ann, {{"goals", json::array({Goal(act, json::array({{{"name", "hard"}, {"multiplier", 2}}}))})}});
  const std::string goal = p["goals"][0]["id"];
  const std::string sub_goal = p["goals"][0]["subGoals"][0]["id"];

  json one = Patch(ann, p, json::array({AddLog(goal, sub, "2020-05-01T23:30:00Z", 3)}));
  ASSERT_EQ(one["logs"].size(), 1u);
  json log = one["logs"][0];
  EXPECT_EQ(log["id"].get<std::string>().size(), 16u);
  EXPECT_EQ(log["id"].get<std::string>()[0], 'L');
  // AddLog sends no submitTime, so the server has to set it.
  EXPECT_NE(log["submitTime"], "0001-01-01T00:00:00Z");
  // 2.5 times 3 is 7.5, and the bonus of 10 makes 17.5, which is answered as 17.
  EXPECT_EQ(log["score"], (json{{"activityScore", 2.5}, {"amount", 3}, {"subGoalMultiplier", nullptr},
                                {"dailyBonus", 10}, {"total", 17}}));
  EXPECT_EQ(Stable(ann.Ok("GET", PathOf(p))["period"]), Stable(one));

  // 00:30Z on the 2nd is a new UTC day; 01:30+02:00 on the 2nd is still the 1st in UTC.
  Patch(ann, p, json::array({AddLog(goal, sub, "2020-05-02T00:30:00Z", 2, sub_goal)}));
  json three = Patch(ann, p, json::array({AddLog(goal, sub, "2020-05-02T01:30:00+02:00", 1)}));
  // The third log falls on the UTC day of the first, so it gets no bonus even though the log added
  // just before it was on another day.
  EXPECT_EQ(Bonuses(three), (std::vector<std::int64_t>{10, 10, 0}));
  EXPECT_EQ(three["logs"][1]["score"]["subGoalMultiplier"], 2);
  // 2.5 times 2 times the multiplier 2 is 10, plus the bonus of 10. The bonus itself is not
  // multiplied, which would give 30.
  EXPECT_EQ(three["logs"][1]["score"]["total"], 20);
}

TEST_F(PeriodTest, TwoNewLogsOfOneDayBothEarnTheBonusUntilRescored) {
  Client ann(server(), "ann");
  json act = MakeActivity(ann, "Row", 5);
  const std::string sub = SubOf(act);
  json p = MakePeriod(ann, {{"goals", json::array({Goal(act)})}});
  const std::string goal = p["goals"][0]["id"];

  // Both logs arrive in one PATCH, and neither counts as an earlier log of the day for the other.
  // The later hour is put first on purpose, for the check after re-scoring.
  json both = Patch(ann, p, json::array({AddLog(goal, sub, "2020-06-01T18:00:00Z", 1), AddLog(goal, sub, "2020-06-01T08:00:00Z", 1)}));
  EXPECT_EQ(Bonuses(both), (std::vector<std::int64_t>{5, 5}));

  // A changed value and a goal replacement: every log is scored again with today's values.
  json sub_edit = {{"editSub", {{"id", sub}, {"name", "s"}, {"unitName", "u"}, {"value", 4}}}};
  ann.Ok("PATCH", "/api/activity/" + act["id"].get<std::string>(), json::array({sub_edit}));
  // The replacement names no activityId, yet the logs are still scored against the same activity,
  // so the stored one is kept.
  json replaced = Patch(ann, p, json::array({{{"replaceGoal", {{"id", goal}, {"pointCount", 9}, {"subGoals", json::array()}}}}}));
  // The bonus stays with the first log in list order, the one at 18:00, not with the earliest at
  // 08:00.
  EXPECT_EQ(Bonuses(replaced), (std::vector<std::int64_t>{5, 0}));
  EXPECT_EQ(replaced["goals"][0]["pointCount"], 9);
  EXPECT_EQ(replaced["logs"][1]["score"], (json{{"activityScore", 4}, {"amount", 1}, {"subGoalMultiplier", nullptr},
                                                {"dailyBonus", 0}, {"total", 4}}));
  EXPECT_EQ(Stable(ann.Ok("GET", PathOf(p))["period"]), Stable(replaced));
}

TEST_F(PeriodTest, LogForAGoalNotYetStoredStoresNothing) {
  Client ann(server(), "ann");
  json x = MakeActivity(ann, "X", 0);
  json y = MakeActivity(ann, "Y", 0);
  json p = MakePeriod(ann, {{"goals", json::array({Goal(x)})}});
  json before = ann.Ok("GET", PathOf(p));

  // The goal is added by an earlier update of the same PATCH here, and by the very update that
  // holds the log in `together`. Either way the log may only name a goal stored before the PATCH.
  json separate = json::array({{{"addGoal", Goal(y)}}, AddLog("PGnotyetthere0", SubOf(y), "2020-01-01T00:00:00Z", 1)});
  json together = AddLog("NEW", SubOf(y), "2020-01-01T00:00:00Z", 1);
  together["addGoal"] = Goal(y);
  for (const json& updates : {separate, json::array({together})}) {
    EXPECT_EQ(Parse(ann.Call("PATCH", PathOf(p), updates)), ErrorBody(404, "Goal not found")) << updates;
    // The added goal must be gone as well. Both sides are read from the store, so they compare
    // whole, times included.
    EXPECT_EQ(ann.Ok("GET", PathOf(p)), before);
  }
}

TEST_F(PeriodTest, RemovedGoalTakesItsLogs) {
  Client ann(server(), "ann");
  json x = MakeActivity(ann, "X", 3);
  json y = MakeActivity(ann, "Y", 7);
  json p = MakePeriod(ann, {{"goals", json::array({Goal(x), Goal(y)})}});
  const std::string gx = p["goals"][0]["id"];
  const std::string gy = p["goals"][1]["id"];
  // Logs of X stand on both sides of Y's log, so the removal has to pick them by goal and not by
  // position.
  Patch(ann, p, json::array({AddLog(gx, SubOf(x), "2020-01-01T10:00:00Z", 1), AddLog(gy, SubOf(y), "2020-01-01T10:00:00Z", 2),
                             AddLog(gx, SubOf(x), "2020-01-02T10:00:00Z", 1)}));

  json after = Patch(ann, p, json::array({{{"removeGoal", gx}}}));
  ASSERT_EQ(after["goals"].size(), 1u);
  ASSERT_EQ(after["logs"].size(), 1u);
  EXPECT_EQ(after["logs"][0]["goalId"], gy);
  // Amount 2 at value 1, plus Y's bonus of 7. Removing the other logs leaves this score alone.
  EXPECT_EQ(after["logs"][0]["score"]["total"], 9);
  EXPECT_EQ(Stable(ann.Ok("GET", PathOf(p))["period"]), Stable(after));

  // No goal names X any more, so it can go.
  EXPECT_EQ(ann.Call("DELETE", "/api/activity/" + x["id"].get<std::string>()).status, 200);
}

TEST_F(PeriodTest, FailedRescoreLeavesThePeriodAsItWas) {
  Client ann(server(), "ann");
  json act = MakeActivity(ann, "Lift", 2);
  json p = MakePeriod(ann, {{"goals", json::array({Goal(act, json::array({{{"name", "heavy"}, {"multiplier", 3}}}))})}});
  const std::string goal = p["goals"][0]["id"];
  const std::string sub_goal = p["goals"][0]["subGoals"][0]["id"];
  Patch(ann, p, json::array({AddLog(goal, SubOf(act), "2020-01-01T10:00:00Z", 5, sub_goal)}));
  json before = ann.Ok("GET", PathOf(p));

  // Dropping the sub-goal that the log names fails the re-scoring: nothing is stored.
  json drop = json::array({{{"setName", "renamed"}}, {{"replaceGoal", {{"id", goal}, {"subGoals", json::array()}}}}});
  EXPECT_EQ(Parse(ann.Call("PATCH", PathOf(p), drop)), ErrorBody(404, "Sub-Goal not found"));
  EXPECT_EQ(ann.Ok("GET", PathOf(p)), before);

  // Keeping the sub-goal with a new multiplier re-scores the log with it.
  json keep = json::array({{{"replaceGoal", {{"id", goal}, {"subGoals", json::array({{{"id", sub_goal}, {"multiplier", 0.5}}})}}}}});
  json kept = Patch(ann, p, keep);
  EXPECT_EQ(kept["logs"][0]["score"]["subGoalMultiplier"], 0.5);
  // 5 times 0.5 is 2.5, which counts as 2 in the total, plus the bonus of 2.
  EXPECT_EQ(kept["logs"][0]["score"]["total"], 2 + 2);
}

TEST_F(PeriodTest, PatchBodiesAndDelete) {
  Client ann(server(), "ann");
  json p = MakePeriod(ann, {{"name", "June"}});
  const std::string path = PathOf(p);

  // The period does not exist here either, but a malformed body is answered 400 before that
  // matters. With a well-formed body the next line gets the 404.
  EXPECT_EQ(ann.Call("PATCH", "/api/period/Pnothere", "{nope").status, 400);
  EXPECT_EQ(Parse(ann.Call("PATCH", "/api/period/Pnothere", "[]")), ErrorBody(404, "Period not found"));
  // One null entry refuses the whole list, while a body that is null altogether counts as no
  // updates.
  EXPECT_EQ(ann.Call("PATCH", path, R"([{"addTag":"x"},null])").status, 400);
  EXPECT_EQ(ann.Call("PATCH", path, "null").status, 200);
  // A PATCH without updates answers the same JSON as GET. This period has no goals, so GET adds no
  // activities to it.
  EXPECT_EQ(ann.Ok("PATCH", path, json::array()), ann.Ok("GET", path));
  EXPECT_EQ(Parse(ann.Call("PATCH", path, json::array({{{"removeLog", "Lnothere"}}}))),
            ErrorBody(404, "Log you're trying to remove not found"));

  // Updates apply in order: the first adds "x", the second takes it away and adds "y", which
  // leaves only "y".
  json tagged = Patch(ann, p, json::array({{{"addTag", "x"}}, {{"removeTag", "x"}, {"addTag", "y"}}}));
  EXPECT_EQ(tagged["tags"], (json{"y"}));

  // DELETE answers the period as it last stood.
  EXPECT_EQ(Stable(ann.Ok("DELETE", path)["period"]), Stable(tagged));
  EXPECT_EQ(Parse(ann.Call("DELETE", path)), ErrorBody(404, "Period not found"));
  EXPECT_EQ(Parse(ann.Call("GET", path)), ErrorBody(404, "Period not found"));
}

// Reads are served on the socket threads, but a large answer is built on a worker: the
// request runs again there and answers in full.
TEST_F(PeriodTest, LargeAnswersAreAnsweredWhole) {
  Client ann(server(), "ann");
  json act = MakeActivity(ann, "run", 1);
  json p = MakePeriod(ann, {{"name", "big"}, {"goals", json::array({Goal(act)})}});
  const std::string goal = p["goals"][0]["id"];
  json batch = json::array();
  // The logs go in one batch to save requests; the single log after it makes the server answer all
  // 1001 at once.
  for (int i = 0; i < 1000; ++i) batch.push_back(AddLog(goal, SubOf(act), "2026-01-02T03:04:05Z", 1));
  Patch(ann, p, batch);
  json patched = Patch(ann, p, json::array({AddLog(goal, SubOf(act), "2026-01-03T03:04:05Z", 2)}));
  ASSERT_EQ(patched["logs"].size(), 1001u);

  json got = ann.Ok("GET", PathOf(p));
  EXPECT_EQ(Stable(got["period"]), Stable(patched));
  EXPECT_EQ(got["activities"].size(), 1u);
  // The list carries the logs of its periods too, so this is a second large answer from another
  // route.
  json listed = ann.Ok("GET", "/api/period/")["periods"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["logs"].size(), 1001u);
}

TEST_F(PeriodTest, TimeOutsideYears1To9999InUTCIsRefused) {
  Client ann(server(), "ann");
  // 23:59 west of UTC on the last day of 9999 is already the year 10000 in UTC.
  for (const char* from : {"9999-12-31T23:59:59-23:59", "0001-01-01T00:00:00+00:01"}) {
    // Midnight at +00:01 is 23:59 UTC on the day before, which lies ahead of the year 1.
    Response created = ann.Call("POST", "/api/period/", json{{"from", from}});
    EXPECT_EQ(created.status, 400) << created.body;
    EXPECT_NE(Parse(created)["error"]["text"].get<std::string>().find("outside the years 0001 to 9999 in UTC"),
              std::string::npos)
        << created.body;
  }
  // East of UTC the same clock time is still inside the range: 23:59:59 less 23:59 is 00:00:59 UTC
  // on that day.
  json p = MakePeriod(ann, {{"from", "9999-12-31T23:59:59+23:59"}});
  // 23:00 at -01:00 is midnight UTC, the first instant of the year 10000, so changing a time is
  // held to the same range as creating one.
  Response patched = ann.Call("PATCH", PathOf(p), json::array({{{"setTo", "9999-12-31T23:00:00-01:00"}}}));
  EXPECT_EQ(patched.status, 400) << patched.body;
  EXPECT_EQ(ann.Call("GET", PathOf(p)).status, 200);
  EXPECT_EQ(ann.Call("GET", "/api/period/").status, 200);
}

TEST_F(PeriodTest, AnotherUsersPeriodAnswersLikeAMissingOne) {
  Client ann(server(), "ann");
  Client eve(server(), "eve");
  json act = MakeActivity(ann, "Mine", 0);
  json p = MakePeriod(ann, {{"goals", json::array({Goal(act)})}});
  const std::string goal = p["goals"][0]["id"];
  json before = ann.Ok("GET", PathOf(p));
  struct Case {
    std::string method;
    std::string body;
  };
  const std::string patch = json::array({AddLog(goal, SubOf(act), "2020-01-01T00:00:00Z", 1)}).dump();
  // The PATCH is tried with a real log and with no updates, since an empty list must not get past
  // the ownership check.
  for (const Case& tc : std::vector<Case>{{"GET", ""}, {"PATCH", patch}, {"PATCH", "[]"}, {"DELETE", ""}}) {
    Response foreign = eve.Call(tc.method, PathOf(p), tc.body);
    Response absent = eve.Call(tc.method, "/api/period/Pnothere", tc.body);
    EXPECT_EQ(foreign.status, 404) << tc.method;
    // Equal bodies keep a stranger from learning that the id exists.
    EXPECT_EQ(foreign.body, absent.body) << tc.method;
    EXPECT_EQ(Parse(foreign), ErrorBody(404, "Period not found")) << tc.method;
  }
  EXPECT_EQ(eve.Call("GET", "/api/period/").body, "{}");
  // None of eve's attempts, the DELETE included, changed the period.
  EXPECT_EQ(ann.Ok("GET", PathOf(p)), before);

  // Another user's period can't score logs against my activity either.
  json hers = MakePeriod(eve, {{"goals", json::array({Goal(act)})}});
  json log = AddLog(hers["goals"][0]["id"], SubOf(act), "2020-01-01T00:00:00Z", 1);
  EXPECT_EQ(Parse(eve.Call("PATCH", PathOf(hers), json::array({log}))), ErrorBody(404, "Goal's Activity not found"));

  EXPECT_EQ(Unwrap(server().Request("GET", "/api/period/")).status, 401);
}

TEST_F(PeriodTest, ConcurrentPatchesLoseNoLog) {
  Client ann(server(), "ann");
  json act = MakeActivity(ann, "Walk", 4);
  const std::string sub = SubOf(act);
  json p = MakePeriod(ann, {{"goals", json::array({Goal(act)})}});
  const std::string goal = p["goals"][0]["id"];
  const std::string path = PathOf(p);

  constexpr int kLogs = 50;
  constexpr int kReplacements = 6;
  // The answers are sized before the threads start, so each thread writes its own element and
  // nothing is reallocated under them.
  std::vector<Response> answers(kLogs + kReplacements);
  // The count must equal the number of threads, or arrive_and_wait would never let them go.
  std::latch start(kLogs + kReplacements);
  std::vector<std::thread> threads;
  for (int i = 0; i < kLogs + kReplacements; ++i) {
    json updates;
    if (i < kLogs) {
      // The days run from 2020-07-01 to 2020-07-05, ten logs on each, and no two logs share an
      // amount.
      json log = AddLog(goal, sub, "2020-07-0" + std::to_string(1 + i % 5) + "T12:00:00Z", i + 1);
      // The description records the index, from which the checks below find lost logs and the day
      // of each log.
      log["addLog"]["description"] = "log " + std::to_string(i);
      updates = json::array({log});
    } else {
      // These replacements re-score the whole period while logs are being added, so a stale write
      // from one could drop logs of another.
      updates = json::array({{{"replaceGoal", {{"id", goal}, {"pointCount", i}, {"subGoals", json::array()}}}}});
    }
    // `i` and the body are copied because both change with the next turn of the loop. The rest is
    // captured by reference and stays alive until the joins below.
    threads.emplace_back([&, i, body = updates.dump()] {
      start.arrive_and_wait();
      answers[i] = ann.Call("PATCH", path, body);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kLogs + kReplacements; ++i) EXPECT_EQ(answers[i].status, 200) << i << ": " << answers[i].body;

  json stored = ann.Ok("GET", path)["period"];
  ASSERT_EQ(stored["logs"].size(), static_cast<std::size_t>(kLogs));
  std::set<std::string> descriptions;
  for (const json& log : stored["logs"]) {
    descriptions.insert(log["description"].get<std::string>());
    // The bonus is not checked here, as it depends on how the PATCHes interleaved; the other parts
    // of the score do not.
    ASSERT_TRUE(log["score"].is_object()) << log;
    EXPECT_EQ(log["score"]["activityScore"], 1);
    EXPECT_EQ(log["score"]["amount"], log["amount"]);
  }
  // Fifty different descriptions among fifty logs mean that none was lost and none stored twice.
  EXPECT_EQ(descriptions.size(), static_cast<std::size_t>(kLogs));

  // One more replacement, alone: exactly the first log of each day holds the bonus.
  json rescored = Patch(ann, p, json::array({{{"replaceGoal", {{"id", goal}, {"subGoals", json::array()}}}}}));
  std::set<std::string> seen_days;
  for (const json& log : rescored["logs"]) {
    std::string day = log["description"].get<std::string>();
    // "log 17" gives 17, and 17 % 5 is 2, which stands for 2020-07-03. The remainder is enough to
    // tell the five days apart.
    day = std::to_string(std::stoi(day.substr(4)) % 5);
    // insert reports true only for a day not seen before, so `first` follows the stored order of
    // the logs, as the re-scoring does.
    bool first = seen_days.insert(day).second;
    EXPECT_EQ(log["score"]["dailyBonus"], first ? 4 : 0) << log;
    EXPECT_EQ(log["score"]["total"], log["amount"].get<std::int64_t>() + (first ? 4 : 0));
  }
  EXPECT_EQ(seen_days.size(), 5u);
}

// A PATCH that only adds and removes logs is answered with the bytes of the period as stored,
// exactly as a read of it writes them (a GET's envelope holds the same period, then its
// activities), with the read's ETag; under If-Match and an Idempotency-Key too, and the key's
// replay answers the same bytes.
TEST_F(PeriodTest, LogOnlyPatchAnswersTheStoredPeriodByteForByte) {
  Client ann(server(), "ann");
  const json run = MakeActivity(ann, "run", 10, 2.5);
  const json swim = MakeActivity(ann, "swim", 0, 0.5);
  json period = MakePeriod(ann, {{"name", "p"}, {"tags", {"t"}},
                                 {"goals", {Goal(run, json::array({{{"name", "x2"}, {"multiplier", 2}}})), Goal(swim)}}});
  const std::string runGoal = period["goals"][0]["id"], swimGoal = period["goals"][1]["id"];
  const std::string subGoal = period["goals"][0]["subGoals"][0]["id"];
  json fill = json::array();
  for (int i = 0; i < 120; ++i) {
    fill.push_back(AddLog(i % 3 ? runGoal : swimGoal, SubOf(i % 3 ? run : swim),
                          "2020-03-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(1 + i % 28) + "T10:00:00.25+02:00",
                          i, i % 3 && i % 5 == 0 ? subGoal : ""));
  }
  period = Patch(ann, period, fill);
  const std::string first = period["logs"][0]["id"], last = period["logs"][119]["id"];
  const Headers cookie = {{"Cookie", "tidewren_sessid=" + ann.Session()}};
  int keys = 0;
  const std::vector<json> cases = {
      json::array({AddLog(runGoal, SubOf(run), "2020-04-01T00:00:00Z", 3)}),
      json::array({{{"removeLog", first}}}),
      json::array({{{"removeLog", last}}, AddLog(swimGoal, SubOf(swim), "1960-01-01T23:59:59.999999999Z", 7)}),
      json::array({json::object()}),
  };
  for (const json& updates : cases) {
    SCOPED_TRACE(updates.dump());
    const Response patched = ann.Call("PATCH", PathOf(period), updates);
    ASSERT_EQ(patched.status, 200) << patched.body;
    const Response read = ann.Call("GET", PathOf(period));
    ASSERT_EQ(read.status, 200);
    const std::string body = patched.body.substr(0, patched.body.size() - 1);
    EXPECT_EQ(read.body.substr(0, body.size() + 1), body + ",");
    EXPECT_EQ(patched.Header("ETag"), read.Header("ETag"));

    // A log added under If-Match and a fresh key: its answer is the read's too, and so is the
    // replay of its key; the tag it replaced no longer matches.
    Headers keyed = cookie;
    keyed.emplace_back("If-Match", read.Header("ETag"));
    keyed.emplace_back("Idempotency-Key", "k" + std::to_string(keys++));
    const std::string add = json::array({AddLog(runGoal, SubOf(run), "2020-04-02T00:00:00Z", 1)}).dump();
    auto made = server().Request("PATCH", PathOf(period), add, keyed);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->status, 200) << made->body;
    const Response after = ann.Call("GET", PathOf(period));
    EXPECT_EQ(made->body, after.body.substr(0, made->body.size() - 1) + "}");
    EXPECT_EQ(made->Header("ETag"), after.Header("ETag"));
    auto replayed = server().Request("PATCH", PathOf(period), add, keyed);
    ASSERT_TRUE(replayed);
    EXPECT_EQ(replayed->Header("Idempotent-Replayed"), "true");
    EXPECT_EQ(replayed->body, made->body);
    keyed.back().second = "k" + std::to_string(keys++);
    auto stale = server().Request("PATCH", PathOf(period), add, keyed);
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->body, ErrorBody(412, "The record has changed since it was read").dump());
    EXPECT_EQ(ann.Call("GET", PathOf(period)).body, after.body) << "a refused change stores nothing";
  }
  EXPECT_EQ(ann.Call("PATCH", PathOf(period), json::array({{{"removeLog", "nope"}}})).body,
            ErrorBody(404, "Log you're trying to remove not found").dump());
}

}  // namespace
}  // namespace tidewren::e2e
