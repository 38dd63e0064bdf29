// Who a request acts for, kept with the request by the session filter.
#pragma once

#include <memory>

#include "models/token.h"
#include "models/user.h"
#include "services/auth.h"
#include "web/web.h"

namespace tidewren::api {

// The user of a request's session cookie or of its bearer token, and that session or token.
// Kept in the request's typed state (web::Context::State<Principal>) by the session filter.
struct Principal {
  std::shared_ptr<const models::User> user;
  // A cookie login's session, whether live or not (a logout makes it dead in place).
  std::shared_ptr<models::UserSession> session;
  // The token of a bearer request.
  std::shared_ptr<const models::Token> token;
};

// The request's live session, or null.
std::shared_ptr<const models::UserSession> SessionOf(const services::AuthService& auth, const web::Context& c);
// The request's session as kept, live or not (Logout ends it), or null.
models::UserSession* StoredSessionOf(web::Context& c);
// The token that authenticated the request, or null.
std::shared_ptr<const models::Token> TokenOf(const web::Context& c);
// The user of the request's live session or of its token, or null.
std::shared_ptr<const models::User> UserOf(const services::AuthService& auth, const web::Context& c);

// The current user of a group whose filter requires a session; answers 401 and gives null
// when there is none.
std::shared_ptr<const models::User> CurrentUser(const services::AuthService& auth, web::Context& c);

}  // namespace tidewren::api
