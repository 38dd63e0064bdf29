// The session filter of the route groups: the session cookie or a bearer token turned into the
// request's Principal, the cookie kept in line, 401 where a user is required.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "models/user.h"
#include "services/auth.h"
#include "services/token.h"
#include "web/web.h"

namespace tidewren::api {

inline constexpr std::string_view kCookieName = "tidewren_sessid";
inline constexpr int kCookieMaxAge = 1209600;

void SetSessionCookie(web::Context& c, const models::UserSession& session);
void ClearSessionCookie(web::Context& c);

// The secret of an "Authorization: Bearer <secret>" header value (the scheme in any letter
// case, then blanks); nullopt for any other scheme or no header. The secret may be empty.
std::optional<std::string_view> BearerSecret(std::string_view authorization);

// The filter step for a request that carries a bearer secret: on success the request's
// Principal holds the token and its user; otherwise answers 401 "Unauthorized" with
// "WWW-Authenticate: Bearer" (500 for a store fault) and stops the chain. Notes the use
// (TokenService::NoteUse), moving a request served on a socket thread to a worker before that
// write. Never reads or sets a cookie.
void AuthenticateBearer(const services::TokenService& tokens, web::Context& c, std::string_view secret);

// The filter of the route groups. A request with "Authorization: Bearer ..." is
// authenticated by that token alone (its cookie is not read); any other request by its
// session cookie: an unknown session empties the cookie, a dead or orphaned one is removed as
// well, one due for extension is extended and its cookie set anew (writes move a request on a
// socket thread to a worker first). `required`: a request without a user is answered 401.
// REQUIRES: `auth` outlives the routes.
web::HandlerFunc SessionFilter(std::shared_ptr<const services::AuthService> auth, bool required);

// A filter for a group whose session filter does not require a session: answers 401 and stops
// the chain when the request has no user (neither a session nor a token).
web::HandlerFunc RequireUser(std::shared_ptr<const services::AuthService> auth);

}  // namespace tidewren::api
