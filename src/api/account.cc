// The account routes of /api/user: changing the password, the sessions, removing the account.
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
#include "twerrors/try.h"

namespace tidewren::api {

namespace {

// The body of POST /password.
twerrors::Status readPasswordChange(const json::Value& v, services::PasswordChange& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return twerrors::Fail(json::TypeFault(v, "", "passwordRequest"));
  if (const json::Value* m = json::Member(v, "password")) TW_TRY(json::ReadString(*m, "password", out.password));
  if (const json::Value* m = json::Member(v, "newPassword")) {
    TW_TRY(json::ReadString(*m, "newPassword", out.new_password));
  }
  if (const json::Value* m = json::Member(v, "revokeTokens"); m && !m->is_null()) {
    TW_TRY(json::ReadBool(*m, "revokeTokens", out.revoke_tokens));
  }
  return {};
}

// The body of DELETE /: the current password.
twerrors::Status readRemoval(const json::Value& v, std::string& password) {
  if (v.is_null()) return {};
  if (!v.is_object()) return twerrors::Fail(json::TypeFault(v, "", "removeRequest"));
  if (const json::Value* m = json::Member(v, "password")) TW_TRY(json::ReadString(*m, "password", password));
  return {};
}

// The request's live session and its user, when the request is made with a session: answers
// 403 for a request made with a token and 401 without a session, giving nulls.
struct sessionPrincipal {
  std::shared_ptr<const models::User> user;
  std::shared_ptr<const models::UserSession> session;
  explicit operator bool() const { return user && session; }
};

// The handlers' shared state, fixed at registration; lives as long as the routes.
struct handlers {
  std::shared_ptr<services::AuthService> auth;

  sessionPrincipal sessionOnly(web::Context& c) const {
    if (TokenOf(c)) {
      Respond(c, twerrors::New(403, "This route needs a session (a personal access token cannot use it)"));
      return {};
    }
    auto session = SessionOf(*auth, c);
    auto user = CurrentUser(*auth, c);
    if (!user) return {};
    return {std::move(user), std::move(session)};
  }

  // POST /password: a new password; every session ends, this one comes back under a new ID.
  void changePassword(web::Context& c) const {
    auto who = sessionOnly(c);
    if (!who) return;
    auto body = ReadBody(c);
    if (!body) return;
    services::PasswordChange change;
    if (auto r = readPasswordChange(*body, change); !r) return Respond(c, r.error());
    using LoggedIn = services::AuthService::LoggedIn;
    FinishOnWorker<LoggedIn>(
        c,
        [&](services::Then<LoggedIn> then) {
          auth->StartChangePassword(c.Req().client_address, *who.user, std::move(change), std::move(then));
        },
        [](web::Context& c, services::Outcome<LoggedIn> changed) {
          if (!changed.result) return RespondRefused(c, changed);
          SetSessionCookie(c, changed.result->second);
          AnswerEnvelope(c, [&](json::Writer& w) { WriteRecordField(w, "user", &changed.result->first); });
        });
  }

  // GET /sessions: the user's live sessions, oldest first, by handle.
  void listSessions(web::Context& c) const {
    auto who = sessionOnly(c);
    if (!who) return;
    auto sessions = auth->ListSessions(*who.user, who.session->ID);
    if (!sessions) return Respond(c, sessions.error());
    c.AddHeader("Cache-Control", "no-store");
    AnswerEnvelope(c, [&](json::Writer& w) {
      w.Key("sessions");
      w.BeginArray();
      for (const services::SessionInfo& s : *sessions) {
        w.BeginObject();
        w.Key("handle");
        w.String(s.handle);
        w.Key("created");
        w.Time(s.created);
        w.Key("extended");
        w.Time(s.extended);
        w.Key("expires");
        w.Time(s.expires);
        w.Key("current");
        w.Bool(s.current);
        w.EndObject();
      }
      w.EndArray();
    });
  }

  // Answers {"ended": n}.
  static void answerEnded(web::Context& c, std::size_t n) {
    AnswerEnvelope(c, [n](json::Writer& w) {
      w.Key("ended");
      w.Int(static_cast<std::int64_t>(n));
    });
  }

  // DELETE /sessions: every session of the user but this one ends.
  void endOthers(web::Context& c) const {
    auto who = sessionOnly(c);
    if (!who) return;
    if (c.MoveToWorker()) return;
    auto ended = auth->EndOtherSessions(*who.user, who.session->ID);
    if (!ended) return Respond(c, ended.error());
    answerEnded(c, *ended);
  }

  // DELETE /sessions/:handle: one session of the user ends; the current one as a logout would.
  void endOne(web::Context& c) const {
    auto who = sessionOnly(c);
    if (!who) return;
    if (c.MoveToWorker()) return;
    auto current = auth->EndSession(*who.user, c.Param("handle"), who.session->ID);
    if (!current) return Respond(c, current.error());
    if (*current) ClearSessionCookie(c);
    answerEnded(c, 1);
  }

  // DELETE /: the account and everything of it, once the password is checked.
  void removeAccount(web::Context& c) const {
    auto who = sessionOnly(c);
    if (!who) return;
    auto body = ReadBody(c);
    if (!body) return;
    std::string password;
    if (auto r = readRemoval(*body, password); !r) return Respond(c, r.error());
    FinishOnWorker<bool>(
        c,
        [&](services::Then<bool> then) {
          auth->StartRemoveAccount(c.Req().client_address, *who.user, password, std::move(then));
        },
        [](web::Context& c, services::Outcome<bool> removed) {
          if (!removed.result) return RespondRefused(c, removed);
          ClearSessionCookie(c);
          AnswerEnvelope(c, [](json::Writer&) {});
        });
  }
};

}  // namespace

void Account(web::RouterGroup& group, std::shared_ptr<services::AuthService> auth) {
  auto h = std::make_shared<const handlers>(handlers{.auth = std::move(auth)});
  group.POST("/password", [h](web::Context& c) { h->changePassword(c); });
  group.GET("/sessions", [h](web::Context& c) { h->listSessions(c); });
  group.DELETE("/sessions", [h](web::Context& c) { h->endOthers(c); });
  group.DELETE("/sessions/:handle", [h](web::Context& c) { h->endOne(c); });
  group.DELETE("/", [h](web::Context& c) { h->removeAccount(c); });
}

}  // namespace tidewren::api
