// Reading who a request acts for out of its typed state.
#include "api/principal.h"

#include "api/respond.h"

namespace tidewren::api {

std::shared_ptr<const models::UserSession> SessionOf(const services::AuthService& auth, const web::Context& c) {
  const Principal* p = c.FindState<Principal>();
  if (!p || !p->session || !auth.Live(*p->session)) return nullptr;
  return p->session;
}

models::UserSession* StoredSessionOf(web::Context& c) {
  const Principal* p = c.FindState<Principal>();
  return p ? p->session.get() : nullptr;
}

std::shared_ptr<const models::Token> TokenOf(const web::Context& c) {
  const Principal* p = c.FindState<Principal>();
  return p ? p->token : nullptr;
}

std::shared_ptr<const models::User> UserOf(const services::AuthService& auth, const web::Context& c) {
  if (!SessionOf(auth, c) && !TokenOf(c)) return nullptr;
  return c.FindState<Principal>()->user;
}

std::shared_ptr<const models::User> CurrentUser(const services::AuthService& auth, web::Context& c) {
  auto user = UserOf(auth, c);
  if (!user) Respond(c, twerrors::Unauthorized());
  return user;
}

}  // namespace tidewren::api
