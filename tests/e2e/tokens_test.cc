// Personal access tokens against the running binary: issuing them from a session, using them
// as "Authorization: Bearer", their expiry, revocation and last use, and what they may not do.
#include <chrono>
#include <ctime>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/harness.h"

namespace tidewren::e2e {
namespace {

using nlohmann::json;

// Takes a token from issue to refusal over HTTP, comparing many answers as whole JSON bodies,
// which this helper builds for the errors. LogIn turns a user name into a session cookie header,
// Issue uses that header to obtain a secret, and Bearer wraps the secret for the calls under test.
// They reach the server through Call and the shared server_, so Start must have succeeded first;
// SetUp sees to that for each test. A test that needs other options calls Start again, which
// leaves it with a new server.
std::string ErrorBody(int code, const std::string& text) {
  return R"({"error":{"code":)" + std::to_string(code) + R"(,"text":")" + text + R"("}})";
}

Headers Bearer(const std::string& secret) { return {{"Authorization", "Bearer " + secret}}; }

// An RFC 3339 UTC time `seconds` from now.
std::string FromNow(int seconds) {
  // Whole seconds are counted, with the current fraction dropped, so FromNow(2) lies between one
  // and two seconds ahead.
  const std::time_t t = std::time(nullptr) + seconds;
  std::tm tm{};
  // The time must be broken down as UTC, because the format below ends in a literal Z.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

class TokensTest : public ::testing::Test {
 protected:
  void SetUp() override { Start({}); }

  void Start(ServerOptions options) {
    // The new Server object is built before the assignment destroys the old one, but it is started
    // only afterwards, so a second Start never has two servers of this fixture running.
    server_ = std::make_unique<Server>(options);
    auto started = server_->Start();
    ASSERT_TRUE(started) << started.error();
  }

  Response Call(const std::string& method, const std::string& path, const std::string& body = "",
                const Headers& headers = {}) {
    auto r = server_->Request(method, path, body, headers);
    // A non-fatal check is needed here since ASSERT cannot be used in a function that returns a
    // value. A failed request is recorded and the caller gets a default Response.
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Response{};
  }

  // Registers and logs in `name`; gives the session cookie header.
  Headers LogIn(const std::string& name) {
    const std::string creds = R"({"username":")" + name + R"(","password":"secret1"})";
    // Registration must succeed, so each name can be logged in through this helper once per
    // server.
    EXPECT_EQ(Call("POST", "/api/user/register", creds).status, 200);
    Response login = Call("POST", "/api/user/login", creds);
    EXPECT_EQ(login.status, 200);
    CookieJar jar;
    jar.Update(login);
    return jar.With();
  }

  // Issues a token from the session; gives the whole answer.
  json Issue(const Headers& session, const std::string& body) {
    Response r = Call("POST", "/api/user/tokens", body, session);
    EXPECT_EQ(r.status, 200) << r.body;
    // Parsing without exceptions turns a malformed body into a discarded value, after the status
    // check above has had its say.
    return json::parse(r.body, nullptr, false);
  }

  std::unique_ptr<Server> server_;
};

// The steps build on each other: the token is issued, used, listed, kept over a restart, guarded
// from another user and at last revoked.
TEST_F(TokensTest, LifeCycleFromIssueToRevoke) {
  const Headers session = LogIn("ann");
  Response issued = Call("POST", "/api/user/tokens", R"({"name":"nightly steps"})", session);
  ASSERT_EQ(issued.status, 200) << issued.body;
  // The answer carries the secret, so no cache may keep it.
  EXPECT_EQ(issued.Header("Cache-Control"), "no-store");
  EXPECT_THAT(issued.HeaderValues("Set-Cookie"), ::testing::IsEmpty());
  const json answer = json::parse(issued.body);
  const std::string secret = answer["secret"];
  const std::string id = answer["token"]["id"];
  // MatchesRegex has to match the whole string, so the secret is exactly 47 characters: the four
  // of "twp_" and 43 more.
  EXPECT_THAT(secret, ::testing::MatchesRegex("twp_[A-Za-z0-9_-]{43}"));
  EXPECT_EQ(answer["token"]["name"], "nightly steps");
  EXPECT_TRUE(answer["token"]["expires"].is_null());
  // No request has used the token yet. The same field must be a string once the calls below have
  // been made.
  EXPECT_TRUE(answer["token"]["lastUsed"].is_null());
  EXPECT_TRUE(answer["token"]["created"].is_string());

  // The token acts for its user on the user, activity and period routes, and sets no cookie.
  Response me = Call("GET", "/api/user/", "", Bearer(secret));
  EXPECT_EQ(me.body, R"({"user":{"id":"ann","name":"ann"}})");
  EXPECT_THAT(me.HeaderValues("Set-Cookie"), ::testing::IsEmpty());
  Response made = Call("POST", "/api/activity/", R"({"name":"Walk","subActivities":[{"name":"steps","value":1}]})",
                       Bearer(secret));
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string activity = json::parse(made.body)["activity"]["id"];
  // Made with the token and read with the session: both must reach the same user's data.
  EXPECT_EQ(json::parse(Call("GET", "/api/activity/", "", session).body)["activities"][0]["id"], activity);
  EXPECT_EQ(Call("GET", "/api/period/", "", Bearer(secret)).status, 200);
  EXPECT_THAT(Call("GET", "/api/activity/", "", Bearer(secret)).HeaderValues("Set-Cookie"), ::testing::IsEmpty());

  // The list shows the token with its last use, once a minute at most, and never a secret.
  Response listed = Call("GET", "/api/user/tokens", "", session);
  ASSERT_EQ(listed.status, 200);
  // Drops the four characters of "twp_" before searching, so that a secret shown without its
  // prefix would be found as well.
  EXPECT_EQ(listed.body.find(secret.substr(4)), std::string::npos);
  const json tokens = json::parse(listed.body)["tokens"];
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0]["id"], id);
  EXPECT_FALSE(tokens[0].contains("secret"));
  EXPECT_FALSE(tokens[0].contains("hash"));
  ASSERT_TRUE(tokens[0]["lastUsed"].is_string());
  const std::string lastUsed = tokens[0]["lastUsed"];
  EXPECT_EQ(Call("GET", "/api/user/", "", Bearer(secret)).status, 200);
  // This use follows the recorded one within moments, so the stored time must not have moved.
  EXPECT_EQ(json::parse(Call("GET", "/api/user/tokens", "", session).body)["tokens"][0]["lastUsed"], lastUsed);

  // It survives a restart.
  ASSERT_TRUE(server_->Restart());
  EXPECT_EQ(Call("GET", "/api/user/", "", Bearer(secret)).body, R"({"user":{"id":"ann","name":"ann"}})");

  // Another user can neither see nor revoke it.
  const Headers bob = LogIn("bob");
  EXPECT_EQ(Call("GET", "/api/user/tokens", "", bob).body, R"({"tokens":[]})");
  // Bob gets the same answer as for a token that does not exist, so he cannot learn that the id is
  // taken.
  EXPECT_EQ(Call("DELETE", "/api/user/tokens/" + id, "", bob).body, ErrorBody(404, "Token not found"));

  Response revoked = Call("DELETE", "/api/user/tokens/" + id, "", session);
  ASSERT_EQ(revoked.status, 200);
  EXPECT_EQ(json::parse(revoked.body)["token"]["id"], id);
  Response after = Call("GET", "/api/user/", "", Bearer(secret));
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(after.body, ErrorBody(401, "Unauthorized"));
  EXPECT_EQ(after.Header("WWW-Authenticate"), "Bearer");
  // Revoking twice is an error and not a silent success.
  EXPECT_EQ(Call("DELETE", "/api/user/tokens/" + id, "", session).body, ErrorBody(404, "Token not found"));
  EXPECT_EQ(Call("GET", "/api/user/tokens", "", session).body, R"({"tokens":[]})");
}

// Creates sent all at once race for the last places: the cap is counted in the write that
// stores a token, so exactly 100 get in and the rest are refused with 409.
TEST_F(TokensTest, ParallelCreatesNeverPassTheCap) {
  const Headers session = LogIn("ann");
  constexpr int kCreates = 120;
  std::vector<Connection> conns;
  for (int i = 0; i < kCreates; ++i) {
    auto c = server_->Connect();
    ASSERT_TRUE(c) << c.error();
    conns.push_back(std::move(*c));
  }
  std::vector<Response> answers(kCreates);
  std::latch go(kCreates);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCreates; ++i) {
    threads.emplace_back([&, i] {
      go.arrive_and_wait();
      auto r = conns[i].Request("POST", "/api/user/tokens", R"({"name":"t)" + std::to_string(i) + R"("})", session);
      if (r) answers[i] = *r;
    });
  }
  for (auto& t : threads) t.join();
  int created = 0, refused = 0;
  for (const Response& r : answers) {
    if (r.status == 200) ++created;
    if (r.status == 409 && r.body == ErrorBody(409, "Too many tokens (at most 100)")) ++refused;
  }
  EXPECT_EQ(created, 100);
  EXPECT_EQ(refused, kCreates - 100);
  const json listed = json::parse(Call("GET", "/api/user/tokens", "", session).body, nullptr, false);
  EXPECT_EQ(listed["tokens"].size(), 100u);
}

TEST_F(TokensTest, AnExpiredTokenIsRefused) {
  const Headers session = LogIn("ann");
  // An expiry already past is refused at issue, so no token is made and the count at the end of
  // the test stays at one.
  EXPECT_EQ(Call("POST", "/api/user/tokens", R"({"name":"old","expires":"2001-01-01T00:00:00Z"})", session).body,
            ErrorBody(400, "Token expiry must be in the future"));
  const json answer = Issue(session, R"({"name":"brief","expires":")" + FromNow(2) + R"("})");
  const std::string secret = answer["secret"];
  EXPECT_TRUE(answer["token"]["expires"].is_string());
  // Has to run before the expiry, which is at least one second away when the token is requested.
  EXPECT_EQ(Call("GET", "/api/activity/", "", Bearer(secret)).status, 200);
  // The expiry is at most two seconds ahead, so 3.1 seconds passes it even if the server compares
  // whole seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  EXPECT_EQ(Call("GET", "/api/activity/", "", Bearer(secret)).body, ErrorBody(401, "Unauthorized"));
  // Still listed, so that its user sees why a program stopped working.
  EXPECT_EQ(json::parse(Call("GET", "/api/user/tokens", "", session).body)["tokens"].size(), 1u);
}

TEST_F(TokensTest, ABearerTokenDecidesAloneAndCannotManageTokens) {
  const Headers session = LogIn("ann");
  const std::string secret = Issue(session, R"({"name":"dash"})")["secret"];
  const std::string id = Issue(session, R"({"name":"other"})")["token"]["id"];
  // Copies the good session cookie and adds a bearer header, to see which of the two decides.
  Headers both = session;
  both.emplace_back("Authorization", "Bearer " + secret);
  const std::string refused = ErrorBody(403, "Tokens are managed from a logged-in session, not with a token");
  for (const Headers& h : {Bearer(secret), both}) {
    EXPECT_EQ(Call("GET", "/api/user/tokens", "", h).body, refused);
    EXPECT_EQ(Call("POST", "/api/user/tokens", R"({"name":"more"})", h).body, refused);
    // The id belongs to another token of the same user, one the session alone could revoke. The
    // refusal is therefore due to the bearer header.
    EXPECT_EQ(Call("DELETE", "/api/user/tokens/" + id, "", h).body, refused);
  }
  // With no credentials at all the answer is 401; the 403 above is kept for a valid token used in
  // the wrong place.
  EXPECT_EQ(Call("GET", "/api/user/tokens").body, ErrorBody(401, "Unauthorized"));
  EXPECT_EQ(Call("POST", "/api/user/tokens", R"({"name":"x"})").body, ErrorBody(401, "Unauthorized"));

  // A bad bearer token is refused even beside a good session, and never reads as "nobody".
  for (const std::string& bad : {std::string("twp_nope"), secret + "x", std::string(""), "TWP" + secret.substr(3)}) {
    Headers h = session;
    h.emplace_back("Authorization", "Bearer " + bad);
    EXPECT_EQ(Call("GET", "/api/activity/", "", h).status, 401) << bad;
    // This route answers {} to a visitor without credentials, so a bad token must be told apart
    // from none.
    EXPECT_EQ(Call("GET", "/api/user/", "", h).body, ErrorBody(401, "Unauthorized")) << bad;
  }
  // The scheme is read in any letter case; other schemes leave the cookie in charge as before.
  EXPECT_EQ(Call("GET", "/api/user/", "", {{"Authorization", "bearer " + secret}}).status, 200);
  Headers basic = session;
  basic.emplace_back("Authorization", "Basic YW5uOnNlY3JldDE=");
  EXPECT_EQ(Call("GET", "/api/user/", "", basic).body, R"({"user":{"id":"ann","name":"ann"}})");

  // Bad bodies get clear answers.
  EXPECT_EQ(Call("POST", "/api/user/tokens", R"({"name":""})", session).body, ErrorBody(400, "Token name required"));
  // For the malformed bodies below just the status is checked, which leaves the wording of the
  // parse errors free.
  EXPECT_EQ(Call("POST", "/api/user/tokens", R"({"name":"x","expires":"soon"})", session).status, 400);
  EXPECT_EQ(Call("POST", "/api/user/tokens", R"({"name":7})", session).status, 400);
  EXPECT_EQ(Call("POST", "/api/user/tokens", R"([1])", session).status, 400);
}

TEST_F(TokensTest, SecretsAppearInNoLogLine) {
  ServerOptions options;
  options.debug = true;
  // Replaces the server from SetUp with one in debug mode, before any user exists.
  Start(options);
  const Headers session = LogIn("ann");
  const std::string secret = Issue(session, R"({"name":"logged?"})")["secret"];
  EXPECT_EQ(Call("GET", "/api/user/", "", Bearer(secret)).status, 200);
  EXPECT_EQ(Call("POST", "/api/activity/", R"({"name":"a"})", Bearer(secret)).status, 200);
  // The wrong token contains the whole true secret, so logging a refused token would be caught by
  // the search below too.
  EXPECT_EQ(Call("GET", "/api/user/", "", Bearer(secret + "x")).status, 401);
  EXPECT_EQ(Call("GET", "/api/nowhere", "", Bearer(secret)).status, 404);
  EXPECT_EQ(Call("GET", "/api/user/tokens", "", Bearer(secret)).status, 403);
  // Stopping first means that stderr is read once the server has finished writing.
  server_->Stop();
  const std::string err = server_->Stderr();
  // Proves that debug output was on; without it, finding no secret would show nothing.
  EXPECT_THAT(err, ::testing::HasSubstr("[WEB-debug]"));
  EXPECT_EQ(err.find(secret.substr(4)), std::string::npos) << err;
}

}  // namespace
}  // namespace tidewren::e2e
