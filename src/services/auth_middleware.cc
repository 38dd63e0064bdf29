// The session cookie and the per-request session filter.
#include <memory>
#include <utility>

#include "services/auth.h"
#include "services/auth_state.h"
#include "twerrors/respond.h"

namespace tidewren::services {

void AuthService::SetSessionCookie(web::Context& c, const models::UserSession& session) const {
  c.SetCookie(web::Cookie{
      .name = std::string(kCookieName),
      .value = session.ID,
      .path = "/",
      .max_age = kCookieMaxAge,
      .http_only = true,
      // Every body is read as JSON whatever its content type, so a cross-site form post could
      // otherwise act for a logged-in browser.
      .same_site = "Lax",
  });
}

void AuthService::ClearSessionCookie(web::Context& c) const {
  c.SetCookie(web::Cookie{
      .name = std::string(kCookieName),
      .value = "",
      .path = "/",
      .max_age = 0,
      .http_only = true,
      .same_site = "Lax",
  });
}

web::HandlerFunc AuthService::SessionMiddleware(bool required) const {
  return [auth = *this, required](web::Context& c) {
    const auto& state = *auth.state_;
    // Refusing answers 401 and stops the group; otherwise the handler runs without a session.
    auto noSession = [&] {
      if (!required) return;
      twerrors::Respond(c, twerrors::Unauthorized());
      c.Abort();
    };

    // A program's token decides alone, whatever cookie comes with it.
    if (auto secret = BearerSecret(c.Req().Header("Authorization"))) return state.tokens.Authenticate(c, *secret);

    const ctx::Context& base = c.RequestContext();
    auto cookie = c.Req().Cookie(kCookieName);
    if (!cookie || cookie->empty()) return noSession();

    auto& sessions = state.db->UserSessions();
    auto found = sessions.FindID(*cookie);
    if (!found) {
      auth.ClearSessionCookie(c);
      return noSession();
    }
    auto session = std::make_shared<models::UserSession>(std::move(*found));
    ctx::Context derived = base.WithValue(kSessionKey, session);

    auto user = state.db->Users().FindID(session->UserID);
    // Removing or extending the session writes, and a write waits for the disk: a request
    // served on a socket thread goes to a worker first (it has changed nothing yet).
    if (!user) {
      if (c.MoveToWorker()) return;
      auth.ClearSessionCookie(c);
      (void)sessions.Remove(*session);
      return noSession();
    }
    derived = derived.WithValue(kUserKey, std::shared_ptr<const models::User>(
                                              std::make_shared<const models::User>(std::move(*user))));

    const chrono::Time now = state.clock();
    if (now.After(session->Expires)) {
      if (c.MoveToWorker()) return;
      auth.ClearSessionCookie(c);
      (void)sessions.Remove(*session);
      return noSession();
    }

    constexpr std::int64_t kExtendBelowNanos = kExtendBelowSeconds * 1'000'000'000;
    if (session->Expires.Sub(now) < kExtendBelowNanos) {
      if (c.MoveToWorker()) return;
      session->Expires = now.AddSeconds(kExtendedLifetimeSeconds);
      auth.SetSessionCookie(c, *session);
      // Only a session that is still stored is extended, so a logout that removed it meanwhile
      // stays in force. Whatever the outcome, the request goes on.
      (void)sessions.SaveIfPresent(*session);
    }

    c.SetRequestContext(std::move(derived));
  };
}

}  // namespace tidewren::services
