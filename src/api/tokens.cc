// The /api/user/tokens routes: personal access tokens, managed from a logged-in session.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/api.h"
#include "api/common.h"
#include "api/principal.h"
#include "api/respond.h"
#include "json/writer.h"
#include "models/token.h"
#include "services/token.h"
#include "twerrors/try.h"
#include "wire/records.h"

namespace tidewren::api {

namespace {

// The body of POST /tokens.
struct createRequest {
  std::string Name;
  std::optional<chrono::Time> Expires;  // absent or null: never
};

twerrors::Status readCreate(const json::Value& v, createRequest& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return twerrors::Fail(json::TypeFault(v, "", "tokenRequest"));
  if (const json::Value* m = json::Member(v, "name")) TW_TRY(json::ReadString(*m, "name", out.Name));
  if (const json::Value* m = json::Member(v, "expires"); m && !m->is_null()) {
    chrono::Time t;
    TW_TRY(json::ReadTime(*m, "expires", t));
    out.Expires = t;
  }
  return {};
}

// The handlers' shared state, fixed at registration; lives as long as the routes.
struct handlers {
  std::shared_ptr<const services::AuthService> auth;

  // The user of the request's live session; answers 403 for a request made with a token
  // (tokens cannot manage tokens) and 401 without a session, giving null.
  std::shared_ptr<const models::User> sessionUser(web::Context& c) const {
    if (TokenOf(c)) {
      Respond(c, twerrors::New(403, "Tokens are managed from a logged-in session, not with a token"));
      return nullptr;
    }
    return CurrentUser(*auth, c);
  }

  // GET /tokens: the user's tokens, oldest first; always a list.
  void list(web::Context& c) const {
    auto user = sessionUser(c);
    if (!user) return;
    auto tokens = auth->Tokens().List(*user);
    if (!tokens) return Respond(c, tokens.error());
    AnswerEnvelope(c, [&](json::Writer& w) {
      w.Key("tokens");
      w.BeginArray();
      for (const models::Token& t : *tokens) wire::Write(w, t);
      w.EndArray();
    });
  }

  // POST /tokens: a new token, answered with its secret this once.
  void create(web::Context& c) const {
    auto user = sessionUser(c);
    if (!user) return;
    auto body = ReadBody(c);
    if (!body) return;
    createRequest req;
    if (auto r = readCreate(*body, req); !r) return Respond(c, r.error());
    auto issued = auth->Tokens().Issue(*user, req.Name, req.Expires);
    if (!issued) return Respond(c, issued.error());
    c.AddHeader("Cache-Control", "no-store");
    AnswerEnvelope(c, [&](json::Writer& w) {
      w.Key("token");
      wire::Write(w, issued->token);
      w.Key("secret");
      w.String(issued->secret);
    });
  }

  // DELETE /tokens/:id: revokes one of the user's tokens; answers it as it was.
  void revoke(web::Context& c) const {
    auto user = sessionUser(c);
    if (!user) return;
    auto token = auth->Tokens().Revoke(*user, c.Param("id"));
    if (!token) return Respond(c, token.error());
    AnswerEnvelope(c, [&](json::Writer& w) {
      w.Key("token");
      wire::Write(w, *token);
    });
  }
};

}  // namespace

void Tokens(web::RouterGroup& group, std::shared_ptr<const services::AuthService> auth) {
  auto h = std::make_shared<const handlers>(handlers{.auth = std::move(auth)});
  group.GET("/tokens", [h](web::Context& c) { h->list(c); });
  group.POST("/tokens", [h](web::Context& c) { h->create(c); });
  group.DELETE("/tokens/:id", [h](web::Context& c) { h->revoke(c); });
}

}  // namespace tidewren::api
