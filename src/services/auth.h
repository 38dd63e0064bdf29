// Registration, login, logout, the session cookie and the per-request session filter.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "chrono/time.h"
#include "config/config.h"
#include "ctx/context.h"
#include "database/database.h"
#include "models/user.h"
#include "metrics/registry.h"
#include "services/auth_sweeper.h"
#include "services/auth_throttle.h"
#include "services/token.h"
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

// How an AuthService runs beyond its store and clock.
struct AuthOptions {
  std::size_t hash_threads = 0;  // the threads that run bcrypt; 0: one per core
  std::size_t hash_queue = 0;    // bcrypt runs that may wait; 0: HashPool::DefaultQueueLimit()
  ThrottleLimits throttle;       // failed-login limits
  LoginThrottle::Clock throttle_clock;  // null: the steady clock
  SweepTimes sweep;              // when dead sessions are swept
  std::size_t max_sessions = 1000;  // sessions kept per user; a login beyond drops the oldest
  // Gets one line for every bcrypt run ("bcrypt cost 10 (login)"); null: none.
  std::function<void(std::string_view)> debug;

  // The options of the users settings; with users.debug the lines go to standard error.
  static AuthOptions FromConfig(const config::Users& users);
};

class AuthService {
 public:
  // The outcome of a login or a registration, and what finishes its answer.
  using LoginOutcome = twerrors::Result<std::pair<models::User, models::UserSession>>;
  using RegisterOutcome = twerrors::Result<models::User>;
  template <class Outcome>
  using Then = std::move_only_function<void(web::Context&, Outcome)>;

  // `clock` gives the current time (tests inject one); defaults to the system clock. The
  // options come from the users settings of the active configuration.
  explicit AuthService(std::shared_ptr<database::Database> db, Clock clock = nullptr);
  AuthService(std::shared_ptr<database::Database> db, Clock clock, AuthOptions options);

  // The user of a live session, or of the bearer token that authenticated the request.
  std::shared_ptr<const models::User> UserFromContext(const ctx::Context& c) const;
  std::shared_ptr<const models::User> UserFromContext(const web::Context& c) const;
  std::shared_ptr<const models::UserSession> SessionFromContext(const ctx::Context& c) const;
  std::shared_ptr<const models::UserSession> SessionFromContext(const web::Context& c) const;

  // Register and Login wait for bcrypt on the calling thread (however long its queue).
  RegisterOutcome Register(const ctx::Context& c, const std::string& name, const std::string& password);
  LoginOutcome Login(const ctx::Context& c, const std::string& name, const std::string& password);
  twerrors::Status Logout(const ctx::Context& c);

  // Register and Login for the HTTP routes, which hold no thread while bcrypt waits and runs:
  // the request is deferred (web::Context::Defer) and `then` finishes it with the outcome on a
  // worker thread. Refused at once (`then` runs before they return, the answer carries
  // Retry-After): 503 while the bcrypt queue is full; a login also with 429 while its client
  // address and name, or its address alone, must wait after repeated failures.
  // REQUIRES: the service outlives the requests it serves.
  void RegisterRequest(web::Context& c, const std::string& name, const std::string& password,
                       Then<RegisterOutcome> then);
  void LoginRequest(web::Context& c, const std::string& name, const std::string& password, Then<LoginOutcome> then);

  void SetSessionCookie(web::Context& c, const models::UserSession& session) const;
  void ClearSessionCookie(web::Context& c) const;

  // The filter of the route groups. A request with "Authorization: Bearer ..." is
  // authenticated by that token alone (TokenService::Authenticate; its cookie is not read);
  // any other request by its session cookie. `required`: a request without a user is
  // answered 401.
  web::HandlerFunc SessionMiddleware(bool required) const;

  // The personal access tokens of the service's users.
  const TokenService& Tokens() const;

  // Registers the bcrypt queue's depth and the time its runs wait before they start.
  // REQUIRES: the service outlives every scrape of the registry.
  void RegisterMetrics(metrics::Registry& registry) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

std::shared_ptr<AuthService> NewAuthService(std::shared_ptr<database::Database> db, Clock clock = nullptr);
std::shared_ptr<AuthService> NewAuthService(std::shared_ptr<database::Database> db, Clock clock, AuthOptions options);

}  // namespace tidewren::services
