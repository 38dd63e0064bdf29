// The /api/user routes: who is logged in, registration, login and logout.
#include <memory>
#include <string>
#include <utility>

#include "api/api.h"
#include "api/common.h"
#include "api/deferred.h"
#include "api/principal.h"
#include "api/respond.h"
#include "api/session_filter.h"
#include "json/writer.h"
#include "models/user.h"
#include "twerrors/try.h"
#include "wire/records.h"

namespace tidewren::api {

namespace {

// The user group's answer envelope; a null user is left out.
struct resObj {
  const models::User* User = nullptr;
};

// The body of registration and login.
struct loginRegisterRequest {
  std::string Username;
  std::string Password;
  // Registration only: the invite's code; a value that is not a string is a code that
  // matches no invite.
  std::optional<std::string> Invite;
};

// Answers 200 with the envelope written as JSON.
void answer(web::Context& c, const resObj& res) {
  AnswerEnvelope(c, [&res](json::Writer& w) {
    WriteRecordField(w, "user", res.User);
  });
}

// Binds the body's "username" and "password"; a top-level null leaves both empty.
// With `invite`, also its "invite" (a registration's).
twerrors::Status readLoginRegister(const json::Value& v, bool invite, loginRegisterRequest& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return twerrors::Fail(json::TypeFault(v, "", "loginRegisterRequest"));
  if (const json::Value* m = json::Member(v, "username")) TW_TRY(json::ReadString(*m, "username", out.Username));
  if (const json::Value* m = json::Member(v, "password")) TW_TRY(json::ReadString(*m, "password", out.Password));
  if (const json::Value* m = invite ? json::Member(v, "invite") : nullptr; m && !m->is_null()) {
    out.Invite.emplace();
    if (m->is_string()) TW_TRY(json::ReadString(*m, "invite", *out.Invite));
  }
  return {};
}

// Reads the login or registration body; on a fault answers 400 and gives nullopt.
std::optional<loginRegisterRequest> readRequest(web::Context& c, bool invite = false) {
  auto body = ReadBody(c);
  if (!body) return std::nullopt;
  loginRegisterRequest req;
  if (auto r = readLoginRegister(*body, invite, req); !r) {
    Respond(c, r.error());
    return std::nullopt;
  }
  return req;
}

// The handlers' shared state, fixed at registration; lives as long as the routes.
struct handlers {
  std::shared_ptr<services::AuthService> auth;

  // GET /: the current user, or {} when nobody is logged in.
  void current(web::Context& c) const {
    auto user = UserOf(*auth, c);
    answer(c, {.User = user.get()});
  }

  // POST /register: a new user; registering does not log in. The answer comes once bcrypt
  // has hashed the password, and the request holds no thread meanwhile.
  void registerUser(web::Context& c) const {
    auto req = readRequest(c, true);
    if (!req) return;
    FinishOnWorker<models::User>(
        c,
        [&](services::Then<models::User> then) {
          auth->StartRegister(req->Username, req->Password, req->Invite, std::move(then));
        },
        [](web::Context& c, services::Outcome<models::User> user) {
          if (!user.result) return RespondRefused(c, user);
          answer(c, {.User = &*user.result});
        });
  }

  // POST /login: a new session, handed out in the cookie; answered once bcrypt has checked
  // the password, without a thread held meanwhile.
  void login(web::Context& c) const {
    auto req = readRequest(c);
    if (!req) return;
    using LoggedIn = services::AuthService::LoggedIn;
    FinishOnWorker<LoggedIn>(
        c,
        [&](services::Then<LoggedIn> then) {
          auth->StartLogin(c.Req().client_address, req->Username, req->Password, std::move(then));
        },
        [](web::Context& c, services::Outcome<LoggedIn> login) {
          if (!login.result) return RespondRefused(c, login);
          SetSessionCookie(c, login.result->second);
          answer(c, {.User = &login.result->first});
        });
  }

  // POST /logout: removes the current session and empties the cookie.
  void logout(web::Context& c) const {
    if (auto out = auth->Logout(StoredSessionOf(c)); !out) return Respond(c, out.error());
    ClearSessionCookie(c);
    answer(c, {});
  }
};

}  // namespace

void User(web::RouterGroup& group, std::shared_ptr<services::AuthService> auth) {
  // The session is known before a body is read, so that the routes needing one refuse at once.
  group.UseBeforeBody(SessionFilter(auth, false));
  // Logins and registrations are never kept waiting by the bodies of other routes.
  group.ReserveBodyBudget("/register");
  group.ReserveBodyBudget("/login");
  auto h = std::make_shared<const handlers>(handlers{.auth = auth});
  group.GET("/", [h](web::Context& c) { h->current(c); });
  group.POST("/register", [h](web::Context& c) { h->registerUser(c); });
  group.POST("/login", [h](web::Context& c) { h->login(c); });
  group.POST("/logout", [h](web::Context& c) { h->logout(c); });
  // Every route added to the group from here on (tokens, export, import) needs a user.
  group.UseBeforeBody(RequireUser(std::move(auth)));
}

}  // namespace tidewren::api
