// Registration, login, logout, the session cookie and the per-request session filter.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "chrono/time.h"
#include "ctx/context.h"
#include "database/database.h"
#include "models/user.h"
#include "twerrors/twerrors.h"
#include "web/web.h"

namespace tidewren::services {

// Request-context keys: a text type of their own so they cannot collide with other keys.
class ctxKey {
 public:
  constexpr explicit ctxKey(std::string_view text) : text_(text) {}
  std::string_view Text() const { return text_; }

 private:
  std::string_view text_;
};

inline constexpr std::string_view kCookieName = "tidewren_sessid";
inline constexpr ctxKey kSessionKey{"tidewren_session"};
inline constexpr ctxKey kUserKey{"tidewren_user"};
inline constexpr std::int64_t kSessionLifetimeSeconds = 720 * 3600;
inline constexpr std::int64_t kExtendBelowSeconds = 666 * 3600;
inline constexpr std::int64_t kExtendedLifetimeSeconds = 672 * 3600;
inline constexpr int kCookieMaxAge = 1209600;

using Clock = std::function<chrono::Time()>;

class AuthService {
 public:
  // `clock` gives the current time (tests inject one); defaults to the system clock.
  explicit AuthService(std::shared_ptr<database::Database> db, Clock clock = nullptr);

  std::shared_ptr<const models::User> UserFromContext(const ctx::Context& c) const;
  std::shared_ptr<const models::User> UserFromContext(const web::Context& c) const;
  std::shared_ptr<const models::UserSession> SessionFromContext(const ctx::Context& c) const;
  std::shared_ptr<const models::UserSession> SessionFromContext(const web::Context& c) const;

  twerrors::Result<models::User> Register(const ctx::Context& c, const std::string& name, const std::string& password);
  twerrors::Result<std::pair<models::User, models::UserSession>> Login(const ctx::Context& c, const std::string& name,
                                                                       const std::string& password);
  twerrors::Status Logout(const ctx::Context& c);

  void SetSessionCookie(web::Context& c, const models::UserSession& session) const;
  void ClearSessionCookie(web::Context& c) const;

  web::HandlerFunc SessionMiddleware(bool required) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

std::shared_ptr<AuthService> NewAuthService(std::shared_ptr<database::Database> db, Clock clock = nullptr);

}  // namespace tidewren::services
