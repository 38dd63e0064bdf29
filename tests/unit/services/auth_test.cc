// AuthService and its session filter against the in-memory store, with a hand-set clock.
#include "services/auth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/api.h"
#include "api/principal.h"
#include "api/session_filter.h"
#include "support/fake_database.h"
#include "twerrors/twerrors.h"
#include "web/web.h"

namespace tidewren::services {
namespace {

using ::testing::IsEmpty;

// In seconds, for AddSeconds.
constexpr std::int64_t kHour = 3600;

// One Set-Cookie value split into its name=value and the set of its attributes.
struct ParsedCookie {
  // The value is empty for a cookie that is being cleared.
  std::string name, value;
  // A set, so the order in which the attributes are written does not matter to the comparisons.
  std::set<std::string> attributes;
};

// Splits at each semicolon and drops leading blanks. For example "tidewren_sessid=S1; Path=/;
// HttpOnly" gives the name tidewren_sessid, the value S1 and the attributes Path=/ and HttpOnly.
ParsedCookie Parse(const std::string& header) {
  ParsedCookie out;
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    std::size_t end = header.find(';', start);
    std::string part = header.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (!part.empty() && part.front() == ' ') part.erase(0, 1);
    parts.push_back(part);
    // Tested after the part is stored, so the text behind the last semicolon is kept and parts has
    // at least one element for the code below.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Cuts at the first equals sign, so a value may contain more of them. The header must have one
  // in its first part.
  std::size_t eq = parts[0].find('=');
  out.name = parts[0].substr(0, eq);
  out.value = parts[0].substr(eq + 1);
  out.attributes.insert(parts.begin() + 1, parts.end());
  return out;
}

// Keeps the order of the headers, which matters when one answer sets and then clears the same
// cookie.
std::vector<ParsedCookie> SetCookies(const web::Context& c) {
  std::vector<ParsedCookie> out;
  for (const auto& [name, value] : c.Headers()) {
    if (name == "Set-Cookie") out.push_back(Parse(value));
  }
  return out;
}

// Max-Age is 14 days (14 * 86400 seconds), shorter than the 720 hours, or 30 days, that a new
// session lives in the store.
const std::set<std::string> kSessionCookieAttrs{"Path=/", "Max-Age=1209600", "HttpOnly", "SameSite=Lax"};
// Clearing sends an empty value without a Max-Age; the path is the same, so it replaces the
// session cookie and does not add another.
const std::set<std::string> kClearedCookieAttrs{"Path=/", "HttpOnly", "SameSite=Lax"};

class AuthTest : public ::testing::Test {
 protected:
  AuthTest() : db_(std::make_shared<testing::FakeDatabase>()) { AllowRegister(true); }

  // A fresh service over the same store that allows registration or not.
  void AllowRegister(bool allow) {
    auth_ = NewAuthService(db_, [this] { return now_; }, AuthOptions{.allow_register = allow});
  }

  // A request to `path` with `body`, carrying the session cookie when one is given.
  static web::Context Request(std::string method, std::string path, std::optional<std::string> cookie,
                              std::string body = "", bool in_place = false) {
    web::Request r;
    r.body = std::move(body);
    r.method = std::move(method);
    // The target is copied before the path is moved from; in the other order it would be empty.
    r.target = path;
    r.path = std::move(path);
    // No value means no Cookie header at all, while an empty string sends the cookie with an empty
    // value; the filter has to treat both alike.
    if (cookie) r.headers.emplace_back("Cookie", "tidewren_sessid=" + *cookie);
    return web::Context(std::move(r), in_place);
  }

  // `in_place`: as served on a socket thread.
  web::Context Filtered(bool required, std::optional<std::string> cookie, bool in_place = false) {
    web::Context c = Request("GET", "/api/activity/", std::move(cookie), "", in_place);
    api::SessionFilter(auth_, required)(c);
    return c;
  }

  // Registers and logs in `name`; gives the new session.
  models::UserSession LoggedIn(const std::string& name = "alice") {
    EXPECT_TRUE(auth_->Register(name, "secret1"));
    auto login = auth_->Login(name, "secret1");
    EXPECT_TRUE(login);
    return login->second;
  }

  std::optional<models::UserSession> Stored(const std::string& id) {
    auto s = db_->UserSessions().FindID(id);
    if (!s) return std::nullopt;
    return *s;
  }

  static void ExpectError(const twerrors::Error& e, int code, const std::string& text) {
    // Stops here for a plain store error, for which the code and text below would have nothing to
    // read.
    ASSERT_TRUE(e.IsTW()) << e.Text();
    EXPECT_EQ(e.TW()->Code(), code);
    EXPECT_EQ(e.TW()->Text(), text);
  }

  static void ExpectRefused(const web::Context& c) {
    // Aborted means that no later handler runs; the 401 and its body are then the whole answer.
    EXPECT_TRUE(c.IsAborted());
    EXPECT_EQ(c.Status(), 401);
    EXPECT_EQ(c.Body(), R"({"error":{"code":401,"text":"Unauthorized"}})");
  }

  chrono::Time now_{1'700'000'000, 0};
  std::shared_ptr<testing::FakeDatabase> db_;
  std::shared_ptr<AuthService> auth_;
};

// --- Registration -------------------------------------------------------------------------

TEST_F(AuthTest, RegisterChecksInOrder) {
  struct Case {
    bool allow;
    std::string name, password;
    int code;
    std::string text;
  } cases[] = {
      {false, "", "abc", 403, "Registration is disabled"},
      {false, "bob", "secret1", 403, "Registration is disabled"},
      {true, "", "12345", 400, "Password is too short"},
      {true, "", "123456", 400, "No username provided"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text + " / " + tc.name);
    AllowRegister(tc.allow);
    auto r = auth_->Register(tc.name, tc.password);
    ASSERT_FALSE(r);
    ExpectError(r.error(), tc.code, tc.text);
  }
  EXPECT_EQ(db_->Calls(), 0);
  // A service that allows registration takes the same request.
  AllowRegister(true);
  EXPECT_TRUE(auth_->Register("bob", "secret1"));
}

TEST_F(AuthTest, RegisterMeasuresPasswordInBytes) {
  EXPECT_TRUE(auth_->Register("u", "\xe2\x82\xac\xe2\x82\xac"));  // two characters, six bytes
}

TEST_F(AuthTest, RegisterStoresNameAsReceivedAndComparesBytes) {
  auto first = auth_->Register(" Bob ", "secret1");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->ID, " Bob ");
  EXPECT_EQ(first->Name, " Bob ");
  auto stored = db_->Users().FindID(" Bob ");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->CheckPassword("secret1"));

  EXPECT_TRUE(auth_->Register(" BOB ", "secret1"));
  EXPECT_TRUE(auth_->Register("Bob", "secret1"));
  auto again = auth_->Register(" Bob ", "other-password");
  ASSERT_FALSE(again);
  ExpectError(again.error(), 409, "Username is not available");
  EXPECT_TRUE(db_->Users().FindID(" Bob ")->CheckPassword("secret1"));
}

TEST_F(AuthTest, RegisterTreatsAFailedLookupAsTaken) {
  db_->FailNext("Users.FindID");
  auto r = auth_->Register("bob", "secret1");
  ASSERT_FALSE(r);
  ExpectError(r.error(), 409, "Username is not available");
  EXPECT_EQ(db_->Calls("Accounts.Register"), 0);
}

TEST_F(AuthTest, RegisterLosingARaceGetsConflictAndKeepsTheWinner) {
  // Another registration of the same name lands between the lookup and the save.
  db_->BeforeNext("Accounts.Register", [this] {
    models::User winner{.ID = "bob", .Name = "bob"};
    ASSERT_TRUE(winner.SetPassword("winner-pw"));
    ASSERT_TRUE(db_->Users().Save(winner));
  });
  auto r = auth_->Register("bob", "loser-pw");
  ASSERT_FALSE(r);
  ExpectError(r.error(), 409, "Username is not available");
  EXPECT_TRUE(db_->Users().FindID("bob")->CheckPassword("winner-pw"));
}

TEST_F(AuthTest, RegisterPassesAStoreFaultOnUnchanged) {
  db_->FailNext("Accounts.Register", "disk full");
  auto r = auth_->Register("bob", "secret1");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().IsTW());
  EXPECT_EQ(r.error().Text(), "disk full");
}

// --- Login and logout ----------------------------------------------------------------------

TEST_F(AuthTest, LoginMakesAStoredSessionOf720Hours) {
  ASSERT_TRUE(auth_->Register("alice", "secret1"));
  auto login = auth_->Login("alice", "secret1");
  ASSERT_TRUE(login);
  const auto& [user, session] = *login;
  EXPECT_EQ(user.ID, "alice");
  EXPECT_EQ(session.ID.size(), 64u);
  EXPECT_EQ(session.ID[0], 'S');
  EXPECT_EQ(session.UserID, "alice");
  EXPECT_TRUE(session.Expires.Equal(now_.AddSeconds(720 * kHour)));
  EXPECT_EQ(Stored(session.ID), session);

  // Every login makes one more session; the earlier ones stay.
  auto second = auth_->Login("alice", "secret1");
  ASSERT_TRUE(second);
  EXPECT_NE(second->second.ID, session.ID);
  EXPECT_TRUE(Stored(session.ID));
}

TEST_F(AuthTest, LoginFailsAlikeForUnknownNameAndWrongPassword) {
  ASSERT_TRUE(auth_->Register("alice", "secret1"));
  for (const auto& [name, password] : {std::pair{"nobody", "secret1"}, std::pair{"alice", "Secret1"},
                                       std::pair{"ALICE", "secret1"}}) {
    SCOPED_TRACE(name);
    auto r = auth_->Login(name, password);
    ASSERT_FALSE(r);
    ExpectError(r.error(), 403, "Login Failed");
  }
  EXPECT_THAT(*db_->UserSessions().List(), IsEmpty());
}

TEST_F(AuthTest, LoginPassesASessionStoreFaultOn) {
  ASSERT_TRUE(auth_->Register("alice", "secret1"));
  db_->FailNext("UserSessions.Create", "disk full");
  auto r = auth_->Login("alice", "secret1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "disk full");
}

TEST_F(AuthTest, LogoutKillsTheSessionForTheRestOfTheRequest) {
  auto session = LoggedIn();
  web::Context c = Filtered(false, session.ID);
  ASSERT_NE(api::UserOf(*auth_, c), nullptr);

  ASSERT_TRUE(auth_->Logout(api::StoredSessionOf(c)));
  EXPECT_EQ(api::SessionOf(*auth_, c), nullptr);
  EXPECT_EQ(api::UserOf(*auth_, c), nullptr);
  EXPECT_FALSE(Stored(session.ID));

  auto again = auth_->Logout(api::StoredSessionOf(c));
  ASSERT_FALSE(again);
  ExpectError(again.error(), 401, "You're already logged out.");
}

TEST_F(AuthTest, LogoutWithoutSessionIsAlreadyLoggedOut) {
  auto r = auth_->Logout(nullptr);
  ASSERT_FALSE(r);
  ExpectError(r.error(), 401, "You're already logged out.");
  EXPECT_EQ(twerrors::Unauthorized()->Text(), "Unauthorized");
}

// --- Cookies -------------------------------------------------------------------------------

TEST_F(AuthTest, CookieAttributes) {
  web::Context c = Request("POST", "/api/user/login", std::nullopt);
  api::SetSessionCookie(c, models::UserSession{.ID = "Sabc123"});
  api::ClearSessionCookie(c);
  auto cookies = SetCookies(c);
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[0].name, "tidewren_sessid");
  EXPECT_EQ(cookies[0].value, "Sabc123");
  EXPECT_EQ(cookies[0].attributes, kSessionCookieAttrs);
  EXPECT_EQ(cookies[1].name, "tidewren_sessid");
  EXPECT_EQ(cookies[1].value, "");
  EXPECT_EQ(cookies[1].attributes, kClearedCookieAttrs);
}

// --- The session filter --------------------------------------------------------------------

TEST_F(AuthTest, FilterWithoutCookieTouchesNoStore) {
  for (bool required : {false, true}) {
    for (std::optional<std::string> cookie : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
      SCOPED_TRACE(::testing::Message() << "required=" << required << " cookie=" << cookie.has_value());
      db_->ResetCalls();
      web::Context c = Filtered(required, cookie);
      EXPECT_EQ(db_->Calls(), 0);
      EXPECT_THAT(SetCookies(c), IsEmpty());
      EXPECT_EQ(api::UserOf(*auth_, c), nullptr);
      if (required) {
        ExpectRefused(c);
      } else {
        EXPECT_FALSE(c.IsAborted());
      }
    }
  }
}

TEST_F(AuthTest, FilterGivesSessionAndUser) {
  auto session = LoggedIn();
  web::Context c = Filtered(true, session.ID);
  EXPECT_FALSE(c.IsAborted());
  EXPECT_THAT(SetCookies(c), IsEmpty());  // fresh sessions are not extended
  auto user = api::UserOf(*auth_, c);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->ID, "alice");
  ASSERT_NE(api::SessionOf(*auth_, c), nullptr);
  EXPECT_EQ(*api::SessionOf(*auth_, c), session);
}

// A cookie that leads nowhere usable: the cookie is emptied, the request refused (required)
// or run as not logged in, and a stored session that is dead or orphaned is removed.
TEST_F(AuthTest, FilterDropsUnusableSessions) {
  enum Kind { kUnknown, kUserGone, kExpired };
  for (Kind kind : {kUnknown, kUserGone, kExpired}) {
    for (bool required : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "kind=" << kind << " required=" << required);
      auto session = LoggedIn("user" + std::to_string(kind) + std::to_string(required));
      std::string cookie = session.ID;
      chrono::Time at = now_;
      if (kind == kUnknown) cookie = "Snosuchsession";
      if (kind == kUserGone) {
        ASSERT_TRUE(db_->Users().Remove(models::User{.ID = session.UserID}));
      }
      if (kind == kExpired) now_ = session.Expires.AddNanos(1);

      web::Context c = Filtered(required, cookie);
      now_ = at;
      auto cookies = SetCookies(c);
      ASSERT_EQ(cookies.size(), 1u);
      EXPECT_EQ(cookies[0].value, "");
      EXPECT_EQ(cookies[0].attributes, kClearedCookieAttrs);
      EXPECT_EQ(api::UserOf(*auth_, c), nullptr);
      EXPECT_EQ(api::SessionOf(*auth_, c), nullptr);
      if (required) {
        ExpectRefused(c);
      } else {
        EXPECT_FALSE(c.IsAborted());
        EXPECT_EQ(c.Body(), "");
      }
      if (kind != kUnknown) {
        EXPECT_FALSE(Stored(session.ID));
      }
    }
  }
}

TEST_F(AuthTest, FilterChecksTheUserBeforeTheExpiry) {
  auto session = LoggedIn();
  ASSERT_TRUE(db_->Users().Remove(models::User{.ID = "alice"}));
  now_ = session.Expires.AddSeconds(1);
  db_->ResetCalls();
  Filtered(true, session.ID);
  EXPECT_EQ(db_->Calls("Users.FindID"), 1);
  EXPECT_EQ(db_->Calls("UserSessions.Remove"), 1);
}

TEST_F(AuthTest, SessionAtItsExpiryIsStillLive) {
  auto session = LoggedIn();
  now_ = session.Expires;
  web::Context c = Filtered(true, session.ID);
  EXPECT_FALSE(c.IsAborted());
  EXPECT_NE(api::UserOf(*auth_, c), nullptr);
}

TEST_F(AuthTest, FilterExtendsSessionsBelow666Hours) {
  const chrono::Time login = now_;
  auto session = LoggedIn();

  now_ = login.AddSeconds(54 * kHour);  // exactly 666 hours left: not yet
  EXPECT_THAT(SetCookies(Filtered(true, session.ID)), IsEmpty());
  EXPECT_EQ(Stored(session.ID), session);

  now_ = login.AddSeconds(60 * kHour);
  web::Context c = Filtered(true, session.ID);
  auto cookies = SetCookies(c);
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_EQ(cookies[0].value, session.ID);
  EXPECT_EQ(cookies[0].attributes, kSessionCookieAttrs);
  const chrono::Time extended = now_.AddSeconds(672 * kHour);
  EXPECT_TRUE(Stored(session.ID)->Expires.Equal(extended));
  EXPECT_TRUE(api::SessionOf(*auth_, c)->Expires.Equal(extended));

  now_ = now_.AddSeconds(60);
  EXPECT_THAT(SetCookies(Filtered(true, session.ID)), IsEmpty());
  EXPECT_TRUE(Stored(session.ID)->Expires.Equal(extended));
}

// On a socket thread the filter may read but not write: a request whose session must be
// removed or extended moves to a worker before it changes anything.
TEST_F(AuthTest, FilterOnASocketThreadMovesBeforeWriting) {
  const chrono::Time login = now_;
  enum Kind { kFresh, kUserGone, kExpired, kDueForExtension };
  for (Kind kind : {kFresh, kUserGone, kExpired, kDueForExtension}) {
    SCOPED_TRACE(::testing::Message() << "kind=" << kind);
    now_ = login;
    auto session = LoggedIn("user" + std::to_string(kind));
    if (kind == kUserGone) {
      ASSERT_TRUE(db_->Users().Remove(models::User{.ID = session.UserID}));
    }
    if (kind == kExpired) now_ = session.Expires.AddNanos(1);
    if (kind == kDueForExtension) now_ = login.AddSeconds(60 * kHour);
    db_->ResetCalls();

    web::Context c = Filtered(true, session.ID, true);
    if (kind == kFresh) {
      EXPECT_FALSE(c.MovedToWorker());
      EXPECT_FALSE(c.IsAborted());
      EXPECT_NE(api::UserOf(*auth_, c), nullptr);
      continue;
    }
    EXPECT_TRUE(c.MovedToWorker());
    EXPECT_TRUE(c.IsAborted());
    EXPECT_THAT(SetCookies(c), IsEmpty());
    EXPECT_EQ(db_->Calls("UserSessions.Remove") + db_->Calls("UserSessions.SaveIfPresent"), 0);
    EXPECT_EQ(Stored(session.ID), session);
  }
}

TEST_F(AuthTest, ExtensionDoesNotBringBackALoggedOutSession) {
  const chrono::Time login = now_;
  auto session = LoggedIn();
  now_ = login.AddSeconds(60 * kHour);
  // A logout of the same session commits between the filter's lookup and its save.
  db_->BeforeNext("UserSessions.SaveIfPresent", [&] { ASSERT_TRUE(db_->UserSessions().Remove(session)); });
  web::Context c = Filtered(true, session.ID);
  EXPECT_FALSE(c.IsAborted());
  EXPECT_FALSE(Stored(session.ID));
}

TEST_F(AuthTest, FilterIgnoresFailuresOfItsOwnWrites) {
  const chrono::Time login = now_;
  auto session = LoggedIn();
  now_ = login.AddSeconds(60 * kHour);
  db_->FailNext("UserSessions.SaveIfPresent");
  web::Context extended = Filtered(true, session.ID);
  EXPECT_FALSE(extended.IsAborted());
  EXPECT_NE(api::UserOf(*auth_, extended), nullptr);

  now_ = session.Expires.AddSeconds(1);
  ASSERT_TRUE(db_->UserSessions().Save(session));
  db_->FailNext("UserSessions.Remove");
  ExpectRefused(Filtered(true, session.ID));
}

TEST_F(AuthTest, RequestStateOfAnotherTypeIsIgnored) {
  auto session = LoggedIn();
  web::Context c = Request("GET", "/api/activity/", std::nullopt);
  // A live session and its user, kept under types other than the principal's.
  c.State<std::shared_ptr<models::UserSession>>() = std::make_shared<models::UserSession>(session);
  c.State<std::shared_ptr<const models::User>>() = std::make_shared<const models::User>(models::User{.ID = "alice"});
  EXPECT_EQ(api::SessionOf(*auth_, c), nullptr);
  EXPECT_EQ(api::UserOf(*auth_, c), nullptr);
}

// --- The user routes on top of the filter --------------------------------------------------

class UserRoutesTest : public AuthTest {
 protected:
  // The base fixture has already made auth_ by the time the routes take it.
  UserRoutesTest() { api::User(router_.Group("/api/user"), auth_); }

  web::Context Serve(std::string method, std::string path, std::optional<std::string> cookie,
                     std::string body = "") {
    web::Context c = Request(std::move(method), std::move(path), std::move(cookie), std::move(body));
    router_.Serve(c);
    // Does its work for deferred requests; the other routes have their answer once the router
    // returns.
    web::FinishDeferred(c);  // logins and registrations answer once bcrypt is done
    return c;
  }

  web::Router router_;
};

TEST_F(UserRoutesTest, LogoutAfterExtensionSendsBothCookiesInOrder) {
  const chrono::Time login = now_;
  auto session = LoggedIn();
  now_ = login.AddSeconds(60 * kHour);
  // The filter extends the session first and sends its cookie, then the logout adds the clearing
  // one. The order matters because a browser keeps the last value set for the same cookie.
  web::Context c = Serve("POST", "/api/user/logout", session.ID);
  EXPECT_EQ(c.Status(), 200);
  EXPECT_EQ(c.Body(), "{}");
  auto cookies = SetCookies(c);
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[0].value, session.ID);
  EXPECT_EQ(cookies[0].attributes, kSessionCookieAttrs);
  EXPECT_EQ(cookies[1].value, "");
  EXPECT_EQ(cookies[1].attributes, kClearedCookieAttrs);
  EXPECT_FALSE(Stored(session.ID));

  web::Context again = Serve("POST", "/api/user/logout", session.ID);
  EXPECT_EQ(again.Status(), 401);
  // This is the text of the logout, not the filter's "Unauthorized", so the filter let the request
  // through without a session.
  EXPECT_EQ(again.Body(), R"({"error":{"code":401,"text":"You're already logged out."}})");
}

TEST_F(UserRoutesTest, LoginAndWhoAmI) {
  ASSERT_TRUE(auth_->Register("a<b", "secret1"));
  web::Context login = Serve("POST", "/api/user/login", std::nullopt, R"({"USERNAME":"a<b","Password":"secret1","x":1})");
  EXPECT_EQ(login.Status(), 200);
  EXPECT_EQ(login.Body(), R"({"user":{"id":"a\u003cb","name":"a\u003cb"}})");
  auto cookies = SetCookies(login);
  ASSERT_EQ(cookies.size(), 1u);

  EXPECT_EQ(Serve("GET", "/api/user/", cookies[0].value).Body(), R"({"user":{"id":"a\u003cb","name":"a\u003cb"}})");
  EXPECT_EQ(Serve("GET", "/api/user/", std::nullopt).Body(), "{}");
}

// The rows run in order and share one store: the fourth registers bob, which is why the fifth gets
// a conflict. A null body reads as empty fields and fails on the password, and text after the
// first JSON value is ignored.
TEST_F(UserRoutesTest, BodiesAreReadAsLoginRequests) {
  struct Case {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {"", 400, R"({"error":{"code":400,"text":"EOF"}})"},
      {"null", 400, R"({"error":{"code":400,"text":"Password is too short"}})"},
      {R"({"username":"","password":"123456"})", 400, R"({"error":{"code":400,"text":"No username provided"}})"},
      {R"({"username":"bob","password":"123456"} trailing)", 200, R"({"user":{"id":"bob","name":"bob"}})"},
      {R"({"username":"bob","password":"123456"})", 409, R"({"error":{"code":409,"text":"Username is not available"}})"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.body);
    web::Context c = Serve("POST", "/api/user/register", std::nullopt, tc.body);
    EXPECT_EQ(c.Status(), tc.status);
    EXPECT_EQ(c.Body(), tc.answer);
    // A successful registration does not log the user in, so no row gets a cookie.
    EXPECT_THAT(SetCookies(c), IsEmpty());
  }
  // Valid JSON of the wrong shape is a bad request; it must not pass as empty credentials, which
  // would end in a failed login with 403.
  for (std::string body : {"[]", "\"bob\"", R"({"username":7})"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(Serve("POST", "/api/user/login", std::nullopt, body).Status(), 400);
  }
}

}  // namespace
}  // namespace tidewren::services
