// The session filter, the session cookie and the bearer header.
#include "api/session_filter.h"

#include <string>
#include <utility>

#include "api/principal.h"
#include "api/respond.h"

namespace tidewren::api {

namespace {

bool blank(char ch) { return ch == ' ' || ch == '\t'; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

void SetSessionCookie(web::Context& c, const models::UserSession& session) {
  c.SetCookie(web::Cookie{
      .name = std::string(kCookieName),
      .value = session.ID,
      .path = "/",
      .max_age = kCookieMaxAge,
      .http_only = true,
      // Every body is read as JSON whatever its content type, so a cross-site form post could
      // otherwise act for a logged-in browser.
      .same_site = "Lax",
      .secure = c.Req().secure,
  });
}

void ClearSessionCookie(web::Context& c) {
  c.SetCookie(web::Cookie{
      .name = std::string(kCookieName),
      .value = "",
      .path = "/",
      .max_age = 0,
      .http_only = true,
      .same_site = "Lax",
      .secure = c.Req().secure,
  });
}

std::optional<std::string_view> BearerSecret(std::string_view authorization) {
  constexpr std::string_view kScheme = "Bearer";
  std::size_t start = 0;
  while (start < authorization.size() && blank(authorization[start])) ++start;
  authorization.remove_prefix(start);
  if (authorization.size() < kScheme.size() || !equalsIgnoringCase(authorization.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  std::string_view rest = authorization.substr(kScheme.size());
  if (!rest.empty() && !blank(rest.front())) return std::nullopt;  // another scheme, "Bearerish"
  while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && blank(rest.back())) rest.remove_suffix(1);
  return rest;
}

void AuthenticateBearer(const services::TokenService& tokens, web::Context& c, std::string_view secret) {
  auto bearer = tokens.Authenticate(secret);
  if (!bearer) {
    if (bearer.error().IsTW() && bearer.error().TW()->Code() == 401) c.AddHeader("WWW-Authenticate", "Bearer");
    Respond(c, bearer.error());
    c.Abort();
    return;
  }
  if (bearer->note_use) {
    // The write waits for the disk: a request served on a socket thread goes to a worker
    // first (it has changed nothing yet), where this runs again.
    if (c.MoveToWorker()) return;
    tokens.NoteUse(*bearer);
  }
  c.State<Principal>() = Principal{.user = bearer->user, .token = bearer->token};
}

web::HandlerFunc SessionFilter(std::shared_ptr<const services::AuthService> auth, bool required) {
  return [auth = std::move(auth), required](web::Context& c) {
    // Refusing answers 401 and stops the group; otherwise the handler runs without a session.
    auto noSession = [&] {
      if (!required) return;
      Respond(c, twerrors::Unauthorized());
      c.Abort();
    };

    // A program's token decides alone, whatever cookie comes with it.
    if (auto secret = BearerSecret(c.Req().Header("Authorization"))) {
      return AuthenticateBearer(auth->Tokens(), c, *secret);
    }

    auto cookie = c.Req().Cookie(kCookieName);
    if (!cookie || cookie->empty()) return noSession();

    services::SessionLookup found = auth->FindSession(*cookie);
    using Step = services::SessionLookup::Step;
    // Removing or extending the session writes, and a write waits for the disk: a request
    // served on a socket thread goes to a worker first (it has changed nothing yet).
    if (found.Writes() && c.MoveToWorker()) return;
    if (found.step == Step::kUnknown || found.step == Step::kDrop) {
      ClearSessionCookie(c);
      auth->Settle(found);
      return noSession();
    }
    if (found.step == Step::kExtend) {
      auth->Settle(found);
      SetSessionCookie(c, *found.session);
    }
    c.State<Principal>() = Principal{.user = std::move(found.user), .session = std::move(found.session)};
  };
}

web::HandlerFunc RequireUser(std::shared_ptr<const services::AuthService> auth) {
  return [auth = std::move(auth)](web::Context& c) {
    if (!CurrentUser(*auth, c)) c.Abort();
  };
}

}  // namespace tidewren::api
