// The /api/activity routes against the running server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_api/client.h"

namespace tidewren::e2e {
namespace {

// Create returns the activity as the server answered it, ids included. The tests keep that value
// as the expected state and compare later reads with it as a whole, so a stray change in any field
// shows.
class ActivityTest : public SharedServerTest {
 protected:
  // Creates an activity of `client` and gives it as answered.
  static json Create(const Client& client, const json& body) {
    return client.Ok("POST", "/api/activity/", body)["activity"];
  }
  // Carries no id, since the server gives one when the sub-activity is stored.
  static json Sub(const std::string& name, double value) {
    return {{"name", name}, {"unitName", "min"}, {"value", value}};
  }
};

TEST_F(ActivityTest, ListIsEmptyThenSortedByNameInByteOrder) {
  Client ann(server(), "ann");
  Response empty = ann.Call("GET", "/api/activity/");
  EXPECT_EQ(empty.status, 200);
  // With no activities the key is left out altogether, so a client must not expect an empty array.
  EXPECT_EQ(empty.body, "{}");
  EXPECT_EQ(empty.Header("Content-Type"), "application/json; charset=utf-8");

  // Created in neither byte order nor alphabetical order, so the list below cannot pass by keeping
  // the order of insertion.
  for (const char* name : {"b", "a", "C"}) Create(ann, {{"name", name}});
  Client bob(server(), "bob");
  // If another user's activities leaked into the list, "B" would come first in it.
  Create(bob, {{"name", "B"}});

  json list = ann.Ok("GET", "/api/activity/")["activities"];
  std::vector<std::string> names;
  for (const json& a : list) names.push_back(a["name"]);
  // Upper case sorts before lower case in bytes: "C" is 0x43, "a" is 0x61. An order that ignored
  // case would give a, b, C.
  EXPECT_EQ(names, (std::vector<std::string>{"C", "a", "b"}));
}

TEST_F(ActivityTest, CreateGivesFreshIdentifiersAndTheOwner) {
  Client ann(server(), "ann");
  // The ids and the userId sent here must be ignored, while the other fields are kept as sent, a
  // negative bonus included.
  json made = Create(ann, {{"id", "Amine"},
                           {"userId", "somebody"},
                           {"name", "Run"},
                           {"icon", "shoe"},
                           {"dailyBonus", -3},
                           {"subActivities", json::array({{{"id", "ASmine"}, {"name", "km"}, {"unitName", "km"}, {"value", 2.5}}})}});
  std::string id = made["id"];
  EXPECT_EQ(id.size(), 12u);
  EXPECT_EQ(id[0], 'A');
  // The id sent also starts with "A", so the prefix alone would not prove that it was replaced.
  EXPECT_NE(id, "Amine");
  EXPECT_EQ(made["userId"], ann.ID());
  EXPECT_EQ(made["name"], "Run");
  EXPECT_EQ(made["icon"], "shoe");
  EXPECT_EQ(made["dailyBonus"], -3);
  std::string sub = made["subActivities"][0]["id"];
  EXPECT_EQ(sub.size(), 16u);
  EXPECT_EQ(sub.substr(0, 2), "AS");
  EXPECT_EQ(made["subActivities"][0]["value"], 2.5);

  // Reading it back shows that what was answered is also what was stored.
  EXPECT_EQ(ann.Ok("GET", "/api/activity/" + id), (json{{"activity", made}}));

  // An empty object is an activity with every field empty; its list stays null.
  Response bare = ann.Call("POST", "/api/activity/", "{}");
  ASSERT_EQ(bare.status, 200) << bare.body;
  json b = Parse(bare)["activity"];
  // Comparing the raw text also fixes the order of the keys, which comparing parsed objects would
  // not notice.
  EXPECT_EQ(bare.body, "{\"activity\":{\"id\":\"" + b["id"].get<std::string>() + "\",\"userId\":\"" + ann.ID() +
                           "\",\"name\":\"\",\"icon\":\"\",\"dailyBonus\":0,\"subActivities\":null}}");

  // No body at all is an error, unlike the empty object above.
  EXPECT_EQ(Parse(ann.Call("POST", "/api/activity/", "")), ErrorBody(400, "EOF"));
  EXPECT_EQ(ann.Call("POST", "/api/activity/", R"({"name":5})").status, 400);
}

TEST_F(ActivityTest, PatchReadsTheBodyFirstAndAppliesAllOrNothing) {
  Client ann(server(), "ann");
  json made = Create(ann, {{"name", "Swim"}, {"subActivities", json::array({Sub("crawl", 1)})}});
  const std::string path = "/api/activity/" + made["id"].get<std::string>();
  const std::string sub = made["subActivities"][0]["id"];

  // The body is read before the lookup.
  EXPECT_EQ(ann.Call("PATCH", "/api/activity/Anothere", "[{").status, 400);
  EXPECT_EQ(ann.Call("PATCH", "/api/activity/Anothere", "").status, 400);
  // An empty array is a valid body, so this request gets as far as the lookup and fails there,
  // while the two above end with 400 for the same id.
  EXPECT_EQ(Parse(ann.Call("PATCH", "/api/activity/Anothere", "[]")), ErrorBody(404, "Activity not found"));

  // No updates is a valid request: it answers with the unchanged activity.
  EXPECT_EQ(ann.Ok("PATCH", path, json::array()), (json{{"activity", made}}));
  Response null_element = ann.Call("PATCH", path, R"([{"setName":"x"},null])");
  // One null element refuses the whole request, although the update before it is valid.
  EXPECT_EQ(null_element.status, 400) << null_element.body;

  // The second update fails: nothing is stored, the first update included.
  json failing = json::array({{{"setName", "Dive"}}, {{"editSub", {{"id", "SAnothere"}, {"name", "x"}}}}});
  EXPECT_EQ(Parse(ann.Call("PATCH", path, failing)), ErrorBody(404, "Sub-activity you're trying to edit not found"));
  // The name is still "Swim", so the updates are not stored one by one.
  EXPECT_EQ(ann.Ok("GET", path), (json{{"activity", made}}));

  // One element may hold several operations: the first sets name and bonus, the second adds one
  // sub-activity and edits another.
  json changed = ann.Ok("PATCH", path,
                        json::array({{{"setName", "Dive"}, {"setDailyBonus", 4}},
                                     {{"addSub", Sub("fins", 2)}, {"editSub", {{"id", sub}, {"name", "free"}}}}}))["activity"];
  EXPECT_EQ(changed["name"], "Dive");
  EXPECT_EQ(changed["dailyBonus"], 4);
  ASSERT_EQ(changed["subActivities"].size(), 2u);
  // An edit replaces the whole sub-activity except its id. Only the name was sent, so the unit
  // "min" and the value 1 fall back to "" and 0. The edited entry keeps its place, with the added
  // one behind it.
  EXPECT_EQ(changed["subActivities"][0], (json{{"id", sub}, {"name", "free"}, {"unitName", ""}, {"value", 0}}));
  // Ids of sub-activities added by an update start with "SA", those made together with their
  // activity with "AS". Code must not count on a single prefix.
  EXPECT_EQ(changed["subActivities"][1]["id"].get<std::string>().substr(0, 2), "SA");
  EXPECT_EQ(ann.Ok("GET", path), (json{{"activity", changed}}));
}

TEST_F(ActivityTest, DeleteIsRefusedWhileAGoalOfTheOwnerUsesIt) {
  Client ann(server(), "ann");
  json act = Create(ann, {{"name", "Read"}});
  const std::string id = act["id"];
  const std::string path = "/api/activity/" + id;
  // The goal is what ties the activity to the period and makes it count as in use.
  json period = ann.Ok("POST", "/api/period/", {{"name", "May"}, {"goals", json::array({{{"activityId", id}}})}})["period"];
  const std::string period_path = "/api/period/" + period["id"].get<std::string>();

  EXPECT_EQ(Parse(ann.Call("DELETE", path)), ErrorBody(412, "You cannot delete an activity that's in use."));
  EXPECT_EQ(ann.Ok("GET", path), (json{{"activity", act}}));

  // Removing the goal is enough to free the activity; the period itself stays.
  ann.Ok("PATCH", period_path, json::array({{{"removeGoal", period["goals"][0]["id"]}}}));
  // A delete answers with the activity it removed. Repeating it gives 404, as the last check
  // shows, and not a second success.
  EXPECT_EQ(ann.Ok("DELETE", path), (json{{"activity", act}}));
  EXPECT_EQ(Parse(ann.Call("GET", path)), ErrorBody(404, "Activity not found"));
  EXPECT_EQ(Parse(ann.Call("DELETE", path)), ErrorBody(404, "Activity not found"));
}

TEST_F(ActivityTest, AnotherUsersPeriodNamingMyActivityDoesNotBlockMyDelete) {
  Client ann(server(), "ann");
  Client eve(server(), "eve");
  json act = Create(ann, {{"name", "Paint"}});
  const std::string id = act["id"];
  // The server accepts a goal that names someone else's activity, so the check for use must look
  // only at the owner's periods. Otherwise one user could keep another from deleting.
  eve.Ok("POST", "/api/period/", {{"name", "mine"}, {"goals", json::array({{{"activityId", id}}})}});
  EXPECT_EQ(ann.Ok("DELETE", "/api/activity/" + id), (json{{"activity", act}}));
}

TEST_F(ActivityTest, AnotherUsersActivityAnswersLikeAMissingOne) {
  Client ann(server(), "ann");
  Client eve(server(), "eve");
  json act = Create(ann, {{"name", "Knit"}, {"subActivities", json::array({Sub("row", 1)})}});
  const std::string mine = "/api/activity/" + act["id"].get<std::string>();
  const std::string missing = "/api/activity/Anothere";
  struct Case {
    std::string method;
    std::string body;
  };
  // The PATCH body has to be valid, because the body is read before the lookup and a broken one
  // would give 400 instead of 404.
  for (const Case& tc : std::vector<Case>{{"GET", ""}, {"PATCH", R"([{"setName":"stolen"}])"}, {"DELETE", ""}}) {
    Response foreign = eve.Call(tc.method, mine, tc.body);
    Response absent = eve.Call(tc.method, missing, tc.body);
    EXPECT_EQ(foreign.status, 404) << tc.method;
    // Equal bodies mean that the answer does not reveal whether the id exists for another user.
    EXPECT_EQ(foreign.body, absent.body) << tc.method;
    EXPECT_EQ(Parse(foreign), ErrorBody(404, "Activity not found")) << tc.method;
  }
  EXPECT_EQ(eve.Call("GET", "/api/activity/").body, "{}");
  // Neither the foreign PATCH nor the foreign DELETE changed anything.
  EXPECT_EQ(ann.Ok("GET", mine), (json{{"activity", act}}));

  // Sent past the Client and so without a session: the answer is 401, even for an activity that
  // exists.
  Response anonymous = Unwrap(server().Request("GET", mine));
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(Parse(anonymous), ErrorBody(401, "Unauthorized"));
}

}  // namespace
}  // namespace tidewren::e2e
