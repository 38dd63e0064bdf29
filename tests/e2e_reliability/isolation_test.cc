// Isolation: a second user tries every route on the first user's activities and periods, and
// names the first user's activity and sub-activity in goals and logs of their own. Nothing of
// the first user's shows up in any answer, and nothing of it changes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e_api/client.h"

namespace tidewren::e2e {
namespace {

// Texts that only the owner's records hold; no answer to the intruder may contain them.
const std::vector<std::string> kSecrets = {"OwnersActivity", "OwnersUnit", "owners-sub", "OwnersPeriod", "owners-tag",
                                           "owners-log", "owners-sub-goal", "7.25"};

// Every test starts with the same setting: one server, an owner with an activity, a period, a
// goal, a sub-goal and a log, and an intruder with a small activity and period. SetUp keeps the
// identifiers as strings, so that tests can put them into paths and request bodies.
class Isolation : public SharedServerTest {
 protected:
  void SetUp() override {
    SharedServerTest::SetUp();
    // The clients are optional members because they can only be built here, once the base SetUp
    // has run, and not in the fixture's constructor.
    owner_.emplace(server(), "owner");
    intruder_.emplace(server(), "intruder");

    // The texts and the value 7.25 must stay in step with kSecrets: a text changed here alone
    // would leave expectNoSecret looking for something the owner no longer holds.
    json a = owner_->Ok("POST", "/api/activity/",
                        {{"name", "OwnersActivity"},
                         {"icon", "OwnersUnit"},
                         {"dailyBonus", 3},
                         {"subActivities", json::array({{{"name", "owners-sub"}, {"unitName", "OwnersUnit"}, {"value", 7.25}}})}})
                 ["activity"];
    activity_ = a["id"];
    sub_ = a["subActivities"][0]["id"];
    json p = owner_->Ok("POST", "/api/period/",
                        {{"name", "OwnersPeriod"},
                         {"tags", {"owners-tag"}},
                         {"goals", json::array({{{"activityId", activity_},
                                                 {"pointCount", 2},
                                                 {"subGoals", json::array({{{"name", "owners-sub-goal"}, {"multiplier", 2}}})}}})}})
                 ["period"];
    period_ = p["id"];
    goal_ = p["goals"][0]["id"];
    sub_goal_ = p["goals"][0]["subGoals"][0]["id"];
    // The log comes last because it names the goal, the sub-activity and the sub-goal made above.
    json logged = owner_->Ok("PATCH", "/api/period/" + period_, json::array({addLog(goal_, sub_, sub_goal_, "owners-log")}));
    log_ = logged["period"]["logs"][0]["id"];

    // The intruder's names and values hold none of the texts in kSecrets. If they did, the
    // intruder's own lists would count as leaks.
    json own_a = intruder_->Ok("POST", "/api/activity/",
                               {{"name", "Mine"}, {"subActivities", json::array({{{"name", "s"}, {"value", 1}}})}})["activity"];
    own_activity_ = own_a["id"];
    own_sub_ = own_a["subActivities"][0]["id"];
    json own_p = intruder_->Ok("POST", "/api/period/",
                               {{"name", "MinePeriod"}, {"goals", json::array({{{"activityId", own_activity_}}})}})["period"];
    own_period_ = own_p["id"];
    own_goal_ = own_p["goals"][0]["id"];
  }

  // Builds one patch operation; the caller wraps it in an array. An empty sub_goal stands for a
  // log that names no sub-goal.
  static json addLog(const std::string& goal, const std::string& sub, const std::string& sub_goal,
                     const std::string& description) {
    return {{"addLog",
             {{"goalId", goal},
              {"subActivityId", sub},
              {"subGoalId", sub_goal},
              {"description", description},
              {"date", "2020-06-01T10:00:00Z"},
              {"amount", 4}}}};
  }

  // The owner's data as the API shows it to the owner.
  std::vector<json> ownersView() const {
    // Both lists are read as well as the single records, so a record that was added, removed or
    // altered makes a later comparison differ.
    return {owner_->Ok("GET", "/api/activity/"), owner_->Ok("GET", "/api/period/"),
            owner_->Ok("GET", "/api/activity/" + activity_), owner_->Ok("GET", "/api/period/" + period_)};
  }

  // Fails the test when an answer to the intruder holds any of the owner's texts.
  static void expectNoSecret(const Response& r, const std::string& what) {
    // The search runs over the raw body, so a text is found in error messages and nested fields
    // too. EXPECT lets the loop go on and report every text that leaked.
    for (const std::string& secret : kSecrets) {
      EXPECT_EQ(r.body.find(secret), std::string::npos) << what << " leaks " << secret << ": " << r.body;
    }
  }

  std::optional<Client> owner_, intruder_;
  std::string activity_, sub_, period_, goal_, sub_goal_, log_;
  std::string own_activity_, own_sub_, own_period_, own_goal_;
};

TEST_F(Isolation, NoRouteReachesAnotherUsersRecords) {
  const std::vector<json> before = ownersView();
  struct Attempt {
    std::string method;
    std::string path;  // a route on one of the owner's records
    json body;
  };
  const std::string act = "/api/activity/", per = "/api/period/";
  // The two empty patches matter: even a request that would change nothing has to answer 404. The
  // rest try the patch operations one by one or in pairs, some with the intruder's own activity as
  // a valid part.
  const std::vector<Attempt> attempts = {
      {"GET", act + activity_, nullptr},
      {"DELETE", act + activity_, nullptr},
      {"PATCH", act + activity_, json::array()},
      {"PATCH", act + activity_, json::array({{{"setName", "taken"}}})},
      {"PATCH", act + activity_, json::array({{{"setIcon", "taken"}}, {{"setDailyBonus", 100}}})},
      {"PATCH", act + activity_, json::array({{{"addSub", {{"name", "x"}, {"value", 1}}}}})},
      {"PATCH", act + activity_, json::array({{{"editSub", {{"id", sub_}, {"value", 1000}}}}})},
      {"PATCH", act + activity_, json::array({{{"removeSub", sub_}}})},
      {"GET", per + period_, nullptr},
      {"DELETE", per + period_, nullptr},
      {"PATCH", per + period_, json::array()},
      {"PATCH", per + period_, json::array({{{"setName", "taken"}}, {{"setFrom", "2020-01-01T00:00:00Z"}}})},
      {"PATCH", per + period_, json::array({{{"addTag", "x"}}, {{"removeTag", "owners-tag"}}})},
      {"PATCH", per + period_, json::array({addLog(goal_, sub_, sub_goal_, "x")})},
      {"PATCH", per + period_, json::array({{{"removeLog", log_}}})},
      {"PATCH", per + period_, json::array({{{"addGoal", {{"activityId", own_activity_}}}}})},
      {"PATCH", per + period_, json::array({{{"replaceGoal", {{"id", goal_}, {"activityId", own_activity_}}}}})},
      {"PATCH", per + period_, json::array({{{"removeGoal", goal_}}})},
  };
  for (const Attempt& a : attempts) {
    SCOPED_TRACE(a.method + " " + a.path + " " + a.body.dump());
    // A null body means that none is sent; dumping it would send the four letters null instead.
    const std::string body = a.body.is_null() ? "" : a.body.dump();
    Response foreign = intruder_->Call(a.method, a.path, body);
    // Only the identifier differs between the two calls. The path is cut after its last slash, so
    // /api/activity/abc becomes /api/activity/Xnothere, with the same method and body.
    Response missing = intruder_->Call(a.method, a.path.substr(0, a.path.rfind('/') + 1) + "Xnothere", body);
    EXPECT_EQ(foreign.status, 404);
    EXPECT_EQ(foreign.body, missing.body);  // another user's record looks exactly like none
    expectNoSecret(foreign, a.method + " " + a.path);
  }

  // The intruder's own records, naming the owner's activity, sub-activity, goal and log.
  std::vector<Response> answers = {
      intruder_->Call("POST", act, json{{"id", activity_}, {"userId", owner_->ID()}, {"name", "copy"}}),
      intruder_->Call("POST", per,
                      json{{"id", period_}, {"userId", owner_->ID()}, {"goals", json::array({{{"activityId", activity_}}})}}),
      intruder_->Call("PATCH", per + own_period_, json::array({addLog(own_goal_, sub_, "", "x")})),
      intruder_->Call("PATCH", per + own_period_, json::array({addLog(goal_, sub_, sub_goal_, "x")})),
      intruder_->Call("PATCH", act + own_activity_, json::array({{{"editSub", {{"id", sub_}, {"value", 1}}}}})),
      intruder_->Call("PATCH", act + own_activity_, json::array({{{"removeSub", sub_}}})),
      intruder_->Call("PATCH", per + own_period_, json::array({{{"removeLog", log_}}})),
      intruder_->Call("PATCH", per + own_period_, json::array({{{"removeGoal", goal_}}})),
  };
  // A goal of the intruder's for the owner's activity is kept as given, but is never scored
  // against it and never brings the activity into an answer.
  Response with_goal = intruder_->Call("PATCH", per + own_period_, json::array({{{"addGoal", {{"activityId", activity_}}}}}));
  // The answer is added whether or not the goal was accepted, so it is searched for the owner's
  // texts in both cases.
  answers.push_back(with_goal);
  // Scoring can only be tried when the goal was taken; a refusal is accepted too, as long as it
  // passes the checks below.
  if (with_goal.status == 200) {
    std::string foreign_goal;
    const json goals = Parse(with_goal)["period"]["goals"];
    for (const json& g : goals) {
      // The period also holds the goal from SetUp, so the new one is picked by the activity it
      // names and not by its position.
      if (g["activityId"] == activity_) foreign_goal = g["id"];
    }
    // The goal itself is the intruder's and is found; it is the activity behind it that must count
    // as missing for this user.
    Response scored = intruder_->Call("PATCH", per + own_period_, json::array({addLog(foreign_goal, sub_, "", "x")}));
    EXPECT_EQ(Parse(scored), ErrorBody(404, "Goal's Activity not found"));
    answers.push_back(scored);
  }
  // These reads come after all the writes above, so anything of the owner's that was stored among
  // the intruder's records would show up here.
  answers.push_back(intruder_->Call("GET", per + own_period_));
  answers.push_back(intruder_->Call("GET", per));
  answers.push_back(intruder_->Call("GET", act));
  answers.push_back(intruder_->Call("GET", "/api/user/"));
  for (const Response& r : answers) {
    // Most of these requests may be either taken or refused, so no exact status is asked for, only
    // that none ends in a 500.
    EXPECT_NE(r.status, 500) << r.body;
    expectNoSecret(r, "the intruder's own records");
  }
  // These indexes follow the order of the list above, as do 0 and 1 below, so new requests belong
  // after the first four. Here the goal is the intruder's own, and the owner's sub-activity is not
  // part of its activity.
  EXPECT_EQ(Parse(answers[2]), ErrorBody(404, "Goal's Sub-Activity not found"));
  // Goal, sub-activity and sub-goal are all the owner's in this request, and the expected answer
  // names the goal.
  EXPECT_EQ(Parse(answers[3]), ErrorBody(404, "Goal not found"));

  // Whatever the intruder created belongs to the intruder under new identifiers.
  for (const Response& created : {answers[0], answers[1]}) {
    // The checks below need a record to read, so the test stops here if the creation failed.
    ASSERT_EQ(created.status, 200) << created.body;
    json record = Parse(created);
    // The first answer wraps its record in "activity", the second in "period".
    record = record.contains("activity") ? record["activity"] : record["period"];
    // Both requests sent the owner's user ID and an identifier already in use by the owner;
    // neither may be taken over.
    EXPECT_EQ(record["userId"], intruder_->ID());
    EXPECT_NE(record["id"], activity_);
    EXPECT_NE(record["id"], period_);
  }
  // Compared last, after every attempt in this test, so one equality covers them all.
  EXPECT_EQ(ownersView(), before);
}

}  // namespace
}  // namespace tidewren::e2e
