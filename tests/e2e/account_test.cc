// The user's own account against the running binary: changing the password, the list of
// sessions and ending them, and removing the account, with what is left in the store after.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/open/open.h"
#include "database/record_store.h"
#include "e2e/harness.h"

namespace tidewren::e2e {
namespace {

using nlohmann::json;

std::string ErrorBody(int code, const std::string& text) {
  return R"({"error":{"code":)" + std::to_string(code) + R"(,"text":")" + text + R"("}})";
}

std::string Credentials(const std::string& name, const std::string& password) {
  return json{{"username", name}, {"password", password}}.dump();
}

Headers Bearer(const std::string& secret) { return {{"Authorization", "Bearer " + secret}}; }

class AccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = server_.Start();
    ASSERT_TRUE(started) << started.error();
  }

  Response Call(const std::string& method, const std::string& path, const std::string& body = "",
                const Headers& headers = {}) {
    auto r = server_.Request(method, path, body, headers);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Response{};
  }

  // A new login of `name`; gives its cookie jar.
  CookieJar LogIn(const std::string& name, const std::string& password = "secret1") {
    Response login = Call("POST", "/api/user/login", Credentials(name, password));
    EXPECT_EQ(login.status, 200) << login.body;
    CookieJar jar;
    jar.Update(login);
    return jar;
  }
  CookieJar Register(const std::string& name) {
    EXPECT_EQ(Call("POST", "/api/user/register", Credentials(name, "secret1")).status, 200);
    return LogIn(name);
  }
  std::string Token(const CookieJar& jar) {
    Response r = Call("POST", "/api/user/tokens", R"({"name":"t"})", jar.With());
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body, nullptr, false).value("secret", "");
  }
  // The status of a request that needs a user, with these headers.
  int Probe(const Headers& headers) { return Call("GET", "/api/activity/", "", headers).status; }

  Server server_;
};

TEST_F(AccountTest, APasswordChangeEndsEveryOtherSessionAndKeepsTokensUnlessAsked) {
  CookieJar here = Register("ann");
  CookieJar other = LogIn("ann");
  const std::string token = Token(here);
  const std::string before = here.Session();

  // Refusals change nothing.
  struct Case {
    const char* what;
    std::string body;
    Headers headers;
    int status;
    std::string answer;
  } refusals[] = {
      {"wrong current password", R"({"password":"nope-nope","newPassword":"secret2"})", here.With(), 403,
       ErrorBody(403, "Wrong password")},
      {"new password too short", R"({"password":"secret1","newPassword":"abc"})", here.With(), 400,
       ErrorBody(400, "Password is too short")},
      {"with a token", R"({"password":"secret1","newPassword":"secret2"})", Bearer(token), 403,
       ErrorBody(403, "This route needs a session (a personal access token cannot use it)")},
      {"without a session", R"({"password":"secret1","newPassword":"secret2"})", {}, 401,
       ErrorBody(401, "Unauthorized")},
  };
  for (const Case& tc : refusals) {
    SCOPED_TRACE(tc.what);
    Response r = Call("POST", "/api/user/password", tc.body, tc.headers);
    EXPECT_EQ(r.status, tc.status);
    EXPECT_EQ(r.body, tc.answer);
  }
  EXPECT_EQ(Probe(other.With()), 200);
  EXPECT_EQ(Call("POST", "/api/user/login", Credentials("ann", "secret1")).status, 200);

  Response changed = Call("POST", "/api/user/password", R"({"password":"secret1","newPassword":"secret2"})",
                          here.With());
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(changed.body, R"({"user":{"id":"ann","name":"ann"}})");
  here.Update(changed);
  EXPECT_NE(here.Session(), before);
  EXPECT_EQ(Probe(here.With()), 200);
  CookieJar old;
  old.Set("tidewren_sessid", before);
  EXPECT_EQ(Probe(old.With()), 401);
  EXPECT_EQ(Probe(other.With()), 401);
  EXPECT_EQ(Probe(Bearer(token)), 200);
  EXPECT_EQ(Call("POST", "/api/user/login", Credentials("ann", "secret1")).status, 403);
  EXPECT_EQ(Call("POST", "/api/user/login", Credentials("ann", "secret2")).status, 200);

  Response revoking = Call("POST", "/api/user/password",
                           R"({"password":"secret2","newPassword":"secret3","revokeTokens":true})", here.With());
  ASSERT_EQ(revoking.status, 200) << revoking.body;
  here.Update(revoking);
  EXPECT_EQ(Probe(Bearer(token)), 401);
  EXPECT_EQ(Probe(here.With()), 200);
}

TEST_F(AccountTest, SessionsAreListedByHandleAndEndedOneByOneOrAllButThisOne) {
  CookieJar a = Register("ann");
  CookieJar b = LogIn("ann");
  CookieJar c = LogIn("ann");
  CookieJar bob = Register("bob");

  Response listed = Call("GET", "/api/user/sessions", "", a.With());
  ASSERT_EQ(listed.status, 200) << listed.body;
  for (const CookieJar* jar : {&a, &b, &c}) EXPECT_EQ(listed.body.find(jar->Session()), std::string::npos);
  json sessions = json::parse(listed.body)["sessions"];
  ASSERT_EQ(sessions.size(), 3u);
  EXPECT_EQ(sessions[0]["current"], true);  // oldest first: a logged in first
  EXPECT_EQ(sessions[1]["current"], false);
  for (const json& s : sessions) {
    EXPECT_EQ(s["handle"].get<std::string>().size(), 16u);
    EXPECT_EQ(s["created"], s["extended"]);
    EXPECT_LT(s["created"].get<std::string>(), s["expires"].get<std::string>());
  }
  const std::string bHandle = sessions[1]["handle"];
  const std::string bobHandle = json::parse(Call("GET", "/api/user/sessions", "", bob.With()).body)["sessions"][0]["handle"];

  EXPECT_EQ(Call("DELETE", "/api/user/sessions/" + bobHandle, "", a.With()).body, ErrorBody(404, "Session not found"));
  EXPECT_EQ(Call("DELETE", "/api/user/sessions/0123456789abcdef", "", a.With()).status, 404);
  EXPECT_EQ(Call("DELETE", "/api/user/sessions/" + bHandle, "", a.With()).body, R"({"ended":1})");
  EXPECT_EQ(Probe(b.With()), 401);
  EXPECT_EQ(Probe(c.With()), 200);

  EXPECT_EQ(Call("DELETE", "/api/user/sessions", "", a.With()).body, R"({"ended":1})");
  EXPECT_EQ(Probe(a.With()), 200);
  EXPECT_EQ(Probe(c.With()), 401);
  EXPECT_EQ(Probe(bob.With()), 200);

  // Ending the current one by its handle is a logout.
  const std::string aHandle = json::parse(Call("GET", "/api/user/sessions", "", a.With()).body)["sessions"][0]["handle"];
  Response self = Call("DELETE", "/api/user/sessions/" + aHandle, "", a.With());
  EXPECT_EQ(self.status, 200);
  a.Update(self);
  EXPECT_EQ(a.Session(), "");
  EXPECT_EQ(Call("GET", "/api/user/sessions", "", bob.With()).status, 200);
  EXPECT_EQ(Call("GET", "/api/user/sessions", "", Bearer(Token(bob))).status, 403);
}

TEST_F(AccountTest, RemovalLeavesNothingOfTheUserAndTheNameStartsAfresh) {
  CookieJar zed = Register("zed-gone");
  CookieJar zedOther = LogIn("zed-gone");
  const std::string token = Token(zed);
  Response activity = Call("POST", "/api/activity/", R"({"name":"run"})", zed.With());
  ASSERT_EQ(activity.status, 200);
  const std::string activityID = json::parse(activity.body)["activity"]["id"];
  const std::string period =
      json{{"name", "May"}, {"goals", json::array({{{"activityId", activityID}}})}}.dump();
  ASSERT_EQ(Call("POST", "/api/period/", period, zed.With()).status, 200);
  CookieJar ann = Register("ann");
  Response swim = Call("POST", "/api/activity/", R"({"name":"swim"})", ann.With());
  ASSERT_EQ(swim.status, 200);
  const std::string annPeriod = json{{"name", "June"},
                                     {"goals", json::array({{{"activityId", json::parse(swim.body)["activity"]["id"]}}})}}
                                    .dump();
  ASSERT_EQ(Call("POST", "/api/period/", annPeriod, ann.With()).status, 200);
  const std::string annToken = Token(ann);

  EXPECT_EQ(Call("DELETE", "/api/user/", R"({"password":"wrong-pw"})", zed.With()).body,
            ErrorBody(403, "Wrong password"));
  EXPECT_EQ(Probe(zedOther.With()), 200);
  EXPECT_EQ(Call("DELETE", "/api/user/", R"({"password":"secret1"})", Bearer(token)).status, 403);

  Response removed = Call("DELETE", "/api/user/", R"({"password":"secret1"})", zed.With());
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(removed.body, "{}");
  CookieJar cleared = zed;
  cleared.Update(removed);
  EXPECT_EQ(cleared.Session(), "");
  EXPECT_EQ(Probe(zedOther.With()), 401);
  EXPECT_EQ(Probe(Bearer(token)), 401);

  // In the store: no record of any kind names the user, and the account state is gone.
  ASSERT_EQ(server_.Stop(), 0);
  {
    const database::Section section{server_.Options().driver, server_.StorePath()};
    auto records = database::OpenRecordStore(section);
    ASSERT_TRUE(records) << records.error().Text();
    using database::RecordKind;
    for (RecordKind kind :
         {RecordKind::kUsers, RecordKind::kSessions, RecordKind::kActivities, RecordKind::kPeriods, RecordKind::kTokens}) {
      std::size_t held = 0;
      ASSERT_TRUE((*records)->Scan(kind, [&](std::string_view key, std::string_view value) -> twerrors::Status {
        EXPECT_EQ(key.find("zed-gone"), std::string_view::npos) << key;
        EXPECT_EQ(value.find("zed-gone"), std::string_view::npos) << key;
        ++held;
        return {};
      }));
      EXPECT_GT(held, 0u) << "ann's records stay, kind " << static_cast<int>(kind);
      auto owners = (*records)->OwnerOrder(kind);
      ASSERT_TRUE(owners);
    }
    records->reset();
    auto db = database::Init(section);
    ASSERT_TRUE(db) << db.error().Text();
    EXPECT_EQ((*db)->Accounts().FindState("zed-gone").value(), std::nullopt);
    auto standing = (*db)->Accounts().FindStanding("zed-gone", repositories::Credential::kSession, zedOther.Session());
    ASSERT_TRUE(standing);
    EXPECT_FALSE(standing->stamp);
    models::User gone{.ID = "zed-gone", .Name = "zed-gone"};
    EXPECT_TRUE((*db)->UserSessions().ListUser(gone)->empty());
    EXPECT_TRUE((*db)->Tokens().ListUser(gone)->empty());
    EXPECT_TRUE((*db)->Activities().ListUser(gone)->empty());
    EXPECT_TRUE((*db)->Periods().ListUser(gone)->empty());
  }
  ASSERT_TRUE(server_.Restart());

  // The name registers again, and nothing of the old account is the new one's.
  CookieJar again = Register("zed-gone");
  EXPECT_EQ(Probe(zedOther.With()), 401);
  EXPECT_EQ(Probe(Bearer(token)), 401);
  EXPECT_EQ(Call("GET", "/api/activity/", "", again.With()).body, "{}");
  EXPECT_EQ(Probe(Bearer(annToken)), 200);
  EXPECT_NE(Call("GET", "/api/activity/", "", ann.With()).body.find("swim"), std::string::npos);
}

}  // namespace
}  // namespace tidewren::e2e
