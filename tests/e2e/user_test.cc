// Registration, login, the session cookie and logout, against the running binary.
#include <algorithm>
#include <latch>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace tidewren::e2e {
namespace {

using ::testing::IsEmpty;

// Follows accounts and sessions through the HTTP API, from registration to logout, and then puts
// the same routes under parallel load. Credentials builds the request bodies, Call sends them to
// the fixture's server_, and SetCookies takes the answers' cookies apart so that name, value and
// attributes can be checked separately. LoggedIn joins these into the usual opening and yields a
// session value that WithSession turns back into a request header. The load tests open their
// connections beforehand and let AllAtOnce release the threads together. Bodies are compared as
// exact text, so the order of JSON keys matters.
const std::string kAlice = R"({"user":{"id":"alice","name":"alice"}})";

std::string Credentials(const std::string& name, const std::string& password) {
  // The values are pasted in without JSON escaping, so names and passwords must hold no quotes or
  // backslashes.
  return R"({"username":")" + name + R"(","password":")" + password + R"("})";
}

std::string ErrorBody(int code, const std::string& text) {
  return R"({"error":{"code":)" + std::to_string(code) + R"(,"text":")" + text + R"("}})";
}

// A Set-Cookie value split into name, value and the set of its attributes.
struct SetCookie {
  std::string name, value;
  // A set makes comparisons independent of the order in which the server writes the attributes.
  // Each is kept whole, such as "Path=/".
  std::set<std::string> attributes;
};

// Gives one entry for each Set-Cookie header, in the order of the headers, and an empty vector
// when there is none.
std::vector<SetCookie> SetCookies(const Response& r) {
  std::vector<SetCookie> out;
  for (const std::string& header : r.HeaderValues("Set-Cookie")) {
    SetCookie c;
    std::size_t start = 0;
    bool first = true;
    // Each round takes the text up to the next semicolon. For "a=b; HttpOnly", 13 characters long,
    // the rounds start at 0 and 4; the second finds no semicolon, so end is 13, start becomes 14
    // and the loop ends.
    while (start <= header.size()) {
      std::size_t end = header.find(';', start);
      if (end == std::string::npos) end = header.size();
      std::string part = header.substr(start, end - start);
      while (!part.empty() && part.front() == ' ') part.erase(0, 1);
      // The first part is the name and value; whatever follows is an attribute, even if it has an
      // equals sign.
      if (first) {
        std::size_t eq = part.find('=');
        c.name = part.substr(0, eq);
        // Without the check for npos, eq + 1 would wrap to 0 and a part with no equals sign would
        // become its own value.
        c.value = eq == std::string::npos ? "" : part.substr(eq + 1);
        first = false;
      } else {
        c.attributes.insert(part);
      }
      start = end + 1;
    }
    out.push_back(c);
  }
  return out;
}

Headers WithSession(const std::string& id) { return {{"Cookie", "tidewren_sessid=" + id}}; }

class UserTest : public ::testing::Test {
 protected:
  void SetUp() override { Start({}); }

  void Start(ServerOptions options) {
    // Assigning destroys the server of an earlier Start, and its users are not carried into the
    // tests that ask for other options.
    server_ = std::make_unique<Server>(options);
    auto started = server_->Start();
    ASSERT_TRUE(started) << started.error();
  }

  Response Call(const std::string& method, const std::string& path, const std::string& body = "",
                const Headers& headers = {}) {
    // A transport failure is reported here and shows up to the caller as a default Response, so
    // tests can chain on the result directly.
    auto r = server_->Request(method, path, body, headers);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Response{};
  }

  // Registers and logs in; gives the session cookie's value.
  std::string LoggedIn(const std::string& name, const std::string& password = "secret1") {
    EXPECT_EQ(Call("POST", "/api/user/register", Credentials(name, password)).status, 200);
    Response login = Call("POST", "/api/user/login", Credentials(name, password));
    EXPECT_EQ(login.status, 200);
    auto cookies = SetCookies(login);
    EXPECT_EQ(cookies.size(), 1u);
    // The size check above does not stop the function, so the empty case still needs a value to
    // return.
    return cookies.empty() ? "" : cookies[0].value;
  }

  std::unique_ptr<Server> server_;
};

TEST_F(UserTest, RegisterLoginWhoAmILogout) {
  // Asking who is logged in without a session is no error: the answer is an empty object.
  EXPECT_EQ(Call("GET", "/api/user/").body, "{}");

  Response reg = Call("POST", "/api/user/register", Credentials("alice", "secret1"));
  EXPECT_EQ(reg.status, 200);
  EXPECT_EQ(reg.body, kAlice);
  EXPECT_EQ(reg.Header("Content-Type"), "application/json; charset=utf-8");
  // Registering does not log the user in; the cookie comes with the login.
  EXPECT_THAT(reg.HeaderValues("Set-Cookie"), IsEmpty());

  Response login = Call("POST", "/api/user/login", Credentials("alice", "secret1"));
  EXPECT_EQ(login.status, 200);
  EXPECT_EQ(login.body, kAlice);
  auto cookies = SetCookies(login);
  // Fatal, because the lines below index the first cookie.
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_EQ(cookies[0].name, "tidewren_sessid");
  EXPECT_EQ(cookies[0].value.size(), 64u);
  EXPECT_EQ(cookies[0].value[0], 'S');
  // The sets must be equal, so an added attribute fails as surely as a missing one. Max-Age is 14
  // days: 14 * 86400 = 1209600 seconds.
  EXPECT_EQ(cookies[0].attributes,
            (std::set<std::string>{"Path=/", "Max-Age=1209600", "HttpOnly", "SameSite=Lax"}));
  const std::string session = cookies[0].value;

  Response whoami = Call("GET", "/api/user/", "", WithSession(session));
  EXPECT_EQ(whoami.body, kAlice);
  // A valid session is not sent again with each answer.
  EXPECT_THAT(whoami.HeaderValues("Set-Cookie"), IsEmpty());

  Response logout = Call("POST", "/api/user/logout", "", WithSession(session));
  EXPECT_EQ(logout.status, 200);
  EXPECT_EQ(logout.body, "{}");
  auto cleared = SetCookies(logout);
  ASSERT_EQ(cleared.size(), 1u);
  EXPECT_EQ(cleared[0].name, "tidewren_sessid");
  EXPECT_EQ(cleared[0].value, "");
  // Logging out sends the same cookie name with an empty value and without the Max-Age of the
  // login.
  EXPECT_EQ(cleared[0].attributes, (std::set<std::string>{"Path=/", "HttpOnly", "SameSite=Lax"}));

  // The old cookie now names no session: not logged in, and the filter empties it.
  Response after = Call("GET", "/api/user/", "", WithSession(session));
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, "{}");
  ASSERT_EQ(SetCookies(after).size(), 1u);
  EXPECT_EQ(SetCookies(after)[0].value, "");

  Response again = Call("POST", "/api/user/logout", "", WithSession(session));
  // Logging out needs a live session, unlike the question of who is logged in, which gave 200 for
  // the same dead cookie.
  EXPECT_EQ(again.status, 401);
  EXPECT_EQ(again.body, ErrorBody(401, "You're already logged out."));
}

TEST_F(UserTest, SessionsOfOneUserAreIndependent) {
  const std::string first = LoggedIn("alice");
  // Logs in again while sending the first session's cookie: this must open a new session and
  // neither reuse nor end the old one.
  Response second = Call("POST", "/api/user/login", Credentials("alice", "secret1"), WithSession(first));
  ASSERT_EQ(second.status, 200);
  ASSERT_EQ(SetCookies(second).size(), 1u);
  const std::string other = SetCookies(second)[0].value;
  EXPECT_NE(other, first);
  EXPECT_EQ(Call("POST", "/api/user/logout", "", WithSession(other)).status, 200);
  // Ending the second session must leave the first one working.
  EXPECT_EQ(Call("GET", "/api/user/", "", WithSession(first)).body, kAlice);
}

TEST_F(UserTest, RegistrationRules) {
  // The cases run in order on one server. The first has both faults and gets the password error,
  // so length is checked before the name; five characters are too few and six are enough. Names
  // are kept as typed, so "bob", "Bob" and " bob " are three users, but the second "bob" meets the
  // first and gets 409. JSON keys match in any letter case and unknown ones are ignored.
  struct Case {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {Credentials("", "12345"), 400, ErrorBody(400, "Password is too short")},
      {Credentials("", "123456"), 400, ErrorBody(400, "No username provided")},
      {"", 400, ErrorBody(400, "EOF")},
      {Credentials("bob", "123456"), 200, R"({"user":{"id":"bob","name":"bob"}})"},
      {Credentials("bob", "another1"), 409, ErrorBody(409, "Username is not available")},
      {Credentials("Bob", "123456"), 200, R"({"user":{"id":"Bob","name":"Bob"}})"},
      {Credentials(" bob ", "123456"), 200, R"({"user":{"id":" bob ","name":" bob "}})"},
      {R"({"USERNAME":"carol","PassWord":"123456","extra":true})", 200, R"({"user":{"id":"carol","name":"carol"}})"},
  };
  for (const auto& tc : cases) {
    // Puts the request body into the message of any check that fails in this round.
    SCOPED_TRACE(tc.body);
    Response r = Call("POST", "/api/user/register", tc.body);
    EXPECT_EQ(r.status, tc.status);
    EXPECT_EQ(r.body, tc.answer);
    EXPECT_THAT(r.HeaderValues("Set-Cookie"), IsEmpty());
  }
}

TEST_F(UserTest, WrongPasswordAndUnknownNameFailAlike) {
  ASSERT_EQ(Call("POST", "/api/user/register", Credentials("alice", "secret1")).status, 200);
  // One body has a real name with a password wrong only in letter case, the other a name never
  // registered. Equal answers keep a caller from finding out which names exist.
  for (const std::string& body : {Credentials("alice", "Secret1"), Credentials("nobody", "secret1")}) {
    SCOPED_TRACE(body);
    Response r = Call("POST", "/api/user/login", body);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, ErrorBody(403, "Login Failed"));
    EXPECT_THAT(r.HeaderValues("Set-Cookie"), IsEmpty());
  }
}

TEST_F(UserTest, UnusableCookies) {
  // A cookie naming no session is emptied; the activity group refuses, the user group runs.
  Response refused = Call("GET", "/api/activity/", "", WithSession("Snosuchsession"));
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, ErrorBody(401, "Unauthorized"));
  // The refusal and the emptied cookie come in the same answer.
  ASSERT_EQ(SetCookies(refused).size(), 1u);
  EXPECT_EQ(SetCookies(refused)[0].value, "");

  Response anonymous = Call("GET", "/api/user/", "", WithSession("Snosuchsession"));
  // The same dead cookie does not block this route, which goes on as for a visitor without one.
  EXPECT_EQ(anonymous.status, 200);
  EXPECT_EQ(anonymous.body, "{}");
  ASSERT_EQ(SetCookies(anonymous).size(), 1u);

  // An empty cookie counts as none and gets nothing back.
  Response empty = Call("GET", "/api/activity/", "", WithSession(""));
  EXPECT_EQ(empty.status, 401);
  EXPECT_THAT(empty.HeaderValues("Set-Cookie"), IsEmpty());

  // A live session passes the activity group's filter.
  const std::string session = LoggedIn("alice");
  // The same route as above now answers 200, so the earlier 401s were due to the cookies.
  EXPECT_EQ(Call("GET", "/api/activity/", "", WithSession(session)).status, 200);
}

TEST_F(UserTest, RegistrationDisabled) {
  Start({.allow_register = false});
  // The name is missing and the password too short, yet the answer is 403: the switch is checked
  // before the registration rules.
  Response r = Call("POST", "/api/user/register", Credentials("", "abc"));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, ErrorBody(403, "Registration is disabled"));
}

// Runs `calls` copies of `fn(i)` at once, each on its own thread.
template <class Fn>
void AllAtOnce(int calls, Fn fn) {
  // Counts one arrival per thread, so no call begins until the last thread has been started and
  // has arrived.
  std::latch go(calls);
  std::vector<std::thread> threads;
  for (int i = 0; i < calls; ++i) {
    // i is captured by value because the loop goes on changing it; the latch and fn are shared by
    // reference.
    threads.emplace_back([&, i] {
      go.arrive_and_wait();
      fn(i);
    });
  }
  // The threads refer to locals of this function, so they must all have ended before it returns.
  for (auto& t : threads) t.join();
}

// With users.max_sessions 3, a fourth login ends the user's oldest session (its cookie is
// refused from then on) and leaves the newer ones and other users' sessions working; logins
// sent all at once never leave more than three.
TEST_F(UserTest, LoginsBeyondTheSessionCapEndTheOldestSessions) {
  Start({.extra_yaml = "users:\n  max_sessions: 3\n"});
  const std::string bob = LoggedIn("bob");
  std::vector<std::string> sessions{LoggedIn("alice")};
  const auto login = [&](Connection* conn) -> std::string {
    auto r = conn ? conn->Request("POST", "/api/user/login", Credentials("alice", "secret1"))
                  : server_->Request("POST", "/api/user/login", Credentials("alice", "secret1"));
    if (!r || r->status != 200 || SetCookies(*r).size() != 1) return "";
    return SetCookies(*r)[0].value;
  };
  const auto live = [&](const std::string& id) { return Call("GET", "/api/activity/", "", WithSession(id)).status; };
  for (int i = 0; i < 2; ++i) sessions.push_back(login(nullptr));
  for (const std::string& s : sessions) EXPECT_EQ(live(s), 200);

  sessions.push_back(login(nullptr));
  EXPECT_EQ(live(sessions[0]), 401);
  for (std::size_t i = 1; i < sessions.size(); ++i) EXPECT_EQ(live(sessions[i]), 200) << i;
  EXPECT_EQ(live(bob), 200);

  constexpr int kLogins = 8;
  std::vector<Connection> conns;
  for (int i = 0; i < kLogins; ++i) {
    auto c = server_->Connect();
    ASSERT_TRUE(c) << c.error();
    conns.push_back(std::move(*c));
  }
  std::vector<std::string> racing(kLogins);
  AllAtOnce(kLogins, [&](int i) { racing[i] = login(&conns[i]); });
  sessions.insert(sessions.end(), racing.begin(), racing.end());
  int alive = 0;
  for (const std::string& s : sessions) alive += live(s) == 200 ? 1 : 0;
  EXPECT_EQ(alive, 3);
  EXPECT_EQ(live(bob), 200);
}

TEST_F(UserTest, ConcurrentRegistrationsOfOneNameHaveOneWinner) {
  constexpr int kCalls = 20;
  std::vector<int> statuses(kCalls);
  std::vector<Connection> conns;
  // Connecting beforehand leaves the requests themselves to race, with no connection set-up to
  // spread them out.
  for (int i = 0; i < kCalls; ++i) {
    auto c = server_->Connect();
    ASSERT_TRUE(c) << c.error();
    conns.push_back(std::move(*c));
  }
  AllAtOnce(kCalls, [&](int i) {
    auto r = conns[i].Request("POST", "/api/user/register", Credentials("dora", "password" + std::to_string(i)));
    // Each thread writes its own element, so no lock is needed. A failed request becomes -1 and
    // spoils both counts below.
    statuses[i] = r ? r->status : -1;
  });
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
  // The other 19 must get a clean conflict, not a server error or a second success.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), kCalls - 1);

  // The winner's password is the one stored.
  int winner = static_cast<int>(std::find(statuses.begin(), statuses.end(), 200) - statuses.begin());
  // Each call used its own index in the password, so if call 7 won, "password7" must be the one
  // that logs in.
  EXPECT_EQ(Call("POST", "/api/user/login", Credentials("dora", "password" + std::to_string(winner))).status, 200);
}

TEST_F(UserTest, LoginBurstDoesNotHoldUpOtherRequests) {
  ASSERT_EQ(Call("POST", "/api/user/register", Credentials("erin", "secret1")).status, 200);
  constexpr int kLogins = 32;
  std::vector<Connection> conns;
  for (int i = 0; i < kLogins; ++i) {
    auto c = server_->Connect();
    ASSERT_TRUE(c) << c.error();
    conns.push_back(std::move(*c));
  }
  // The light request has a connection of its own, so it does not queue behind a login on the same
  // one.
  auto cheap = server_->Connect();
  ASSERT_TRUE(cheap) << cheap.error();

  std::vector<int> statuses(kLogins + 1);
  AllAtOnce(kLogins + 1, [&](int i) {
    // Indices 0 to 31 log in; the last one, 32, sends the light request, released at the same
    // moment as the others.
    if (i == kLogins) {
      auto r = cheap->Request("GET", "/api/user/");
      statuses[i] = r ? r->status : -1;
      return;
    }
    auto r = conns[i].Request("POST", "/api/user/login", Credentials("erin", "secret1"));
    statuses[i] = r ? r->status : -1;
  });
  EXPECT_EQ(statuses[kLogins], 200);
  // All 33 must succeed: the burst may not cause logins to be turned away either.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), kLogins + 1);
}

}  // namespace
}  // namespace tidewren::e2e
