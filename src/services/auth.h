// Accounts and sessions: registration, login (bcrypt on its own threads), logout, and what a
// session cookie's session comes to.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chrono/time.h"
#include "config/config.h"
#include "database/database.h"
#include "metrics/registry.h"
#include "models/user.h"
#include "services/auth_sweeper.h"
#include "services/auth_throttle.h"
#include "services/token.h"
#include "twerrors/twerrors.h"

namespace tidewren::services {

inline constexpr std::int64_t kSessionLifetimeSeconds = 720 * 3600;
inline constexpr std::int64_t kExtendBelowSeconds = 666 * 3600;
inline constexpr std::int64_t kExtendedLifetimeSeconds = 672 * 3600;

using Clock = std::function<chrono::Time()>;

// How an AuthService runs beyond its store and clock.
struct AuthOptions {
  bool allow_register = false;   // false: every registration is 403 "Registration is disabled"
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

// What a login or registration that waited for bcrypt ends in: its result and, for one
// refused before bcrypt ran that the client should try again later (429 while throttled, 503
// while the bcrypt queue is full), how long it should wait.
template <class T>
struct Outcome {
  twerrors::Result<T> result;
  std::chrono::seconds retry_after{0};  // > 0: the wait to tell the client
};

// The rest of a login or registration once bcrypt is done: it may write to the store, so its
// caller runs it once on a thread that may block, and it gives the outcome.
template <class T>
using Rest = std::move_only_function<Outcome<T>()>;

// Gets the rest of a login or registration, once: on a bcrypt thread, or on the calling thread
// before the call returns when the operation ends without bcrypt. Must not throw.
template <class T>
using Then = std::move_only_function<void(Rest<T>)>;

// What a session cookie's session comes to (AuthService::FindSession).
struct SessionLookup {
  enum class Step {
    kUnknown,  // no such session (or it could not be read): the cookie should go
    kDrop,     // the session is dead or its user gone: the cookie should go, the session be removed
    kExtend,   // live, and due to be extended: the cookie should be set anew once it is
    kUse,      // live
  };
  Step step = Step::kUnknown;
  std::shared_ptr<models::UserSession> session;  // kDrop, kExtend, kUse
  std::shared_ptr<const models::User> user;      // kExtend, kUse
  chrono::Time now;                              // when it was looked up

  // Whether Settle writes: kDrop and kExtend.
  bool Writes() const { return step == Step::kDrop || step == Step::kExtend; }
};

// A live session as its user is shown it: never its ID.
struct SessionInfo {
  std::string handle;    // models::SessionHandle of the ID
  chrono::Time created;  // for a session made before creation times were kept: estimated
  chrono::Time extended; // when last extended, or created
  chrono::Time expires;
  bool current = false;  // the session asking
};

// An account as its operator is shown it.
struct AccountSummary {
  std::string name;
  std::optional<chrono::Time> created;  // none: registered before creation times were kept
  bool disabled = false;
  std::size_t activities = 0, periods = 0, tokens = 0;
  std::size_t sessions = 0;  // live ones
};

// A password change as its user asks for it.
struct PasswordChange {
  std::string password;      // the current one
  std::string new_password;  // the registration rules apply
  bool revoke_tokens = false;
};

// Thread contract: every member is safe from any thread; what it is made of is fixed at
// construction.
class AuthService {
 public:
  // The user logged in and their new session.
  using LoggedIn = std::pair<models::User, models::UserSession>;

  // `clock` gives the current time (tests inject one); null: the system clock.
  AuthService(std::shared_ptr<database::Database> db, Clock clock, AuthOptions options);

  // Register and Login wait for bcrypt on the calling thread (however long its queue).
  [[nodiscard]] twerrors::Result<models::User> Register(const std::string& name, const std::string& password);
  [[nodiscard]] twerrors::Result<LoggedIn> Login(const std::string& name, const std::string& password);

  // Register and Login for callers that hold no thread while bcrypt waits and runs: the checks
  // and lookups run here, bcrypt on the hash pool, and `then` gets the rest (the store write).
  // Ended without bcrypt (`then` runs before they return): registration checks (403, 400,
  // 409); 503 with a wait while the bcrypt queue is full; a login also 429 with a wait while
  // its client address and name, or its address alone, must wait after repeated failures.
  // REQUIRES: the service outlives the rest.
  void StartRegister(const std::string& name, const std::string& password, Then<models::User> then);
  // StartRegister with the code of an invite (none: the body had none). While registration is
  // off, a usable invite lets it through and is used up in the write that saves the user; a
  // missing, unknown, used or expired one ends it as registration off does (403). While
  // registration is open the invite is not looked at.
  void StartRegister(const std::string& name, const std::string& password, const std::optional<std::string>& invite,
                     Then<models::User> then);
  void StartLogin(const std::string& client_address, const std::string& name, const std::string& password,
                  Then<LoggedIn> then);

  // Ends `session` (the request's, or null when it has none): 401 "You're already logged out."
  // when it is null or dead; else it is dead from now on (also for whoever holds it) and removed.
  [[nodiscard]] twerrors::Status Logout(models::UserSession* session) const;

  // The password change of `user` (the one of the session asking), as StartLogin for its
  // check: the new password's registration checks first (400, the registration texts), the
  // throttle of logins under the client address and the user's name (429), 503 while the
  // bcrypt queue is full; then the current password's check (one bcrypt at the stored cost,
  // 403 "Wrong password", counted as a failed login) and the new hash. The rest ends every
  // session of the user, makes a new one, ends the tokens when asked, and gives the user with
  // the new session. REQUIRES: the service outlives the rest.
  void StartChangePassword(const std::string& client_address, const models::User& user, PasswordChange change,
                           Then<LoggedIn> then);
  // The removal of `user`'s account once `password` is checked as above (403 "Wrong
  // password", nothing removed); the rest removes the user and everything of theirs in one
  // write and gives true. REQUIRES: the service outlives the rest.
  void StartRemoveAccount(const std::string& client_address, const models::User& user, const std::string& password,
                          Then<bool> then);

  // The user's live sessions, oldest first; `current`: the ID of the session asking.
  [[nodiscard]] twerrors::Result<std::vector<SessionInfo>> ListSessions(const models::User& user,
                                                                        std::string_view current) const;
  // Ends every session of the user but `current`; gives how many ended.
  [[nodiscard]] twerrors::Result<std::size_t> EndOtherSessions(const models::User& user,
                                                               std::string_view current) const;
  // Ends the user's session shown as `handle`: 404 "Session not found" when the user has no
  // live session of that handle. Gives whether it was `current`.
  [[nodiscard]] twerrors::Result<bool> EndSession(const models::User& user, std::string_view handle,
                                                  std::string_view current) const;

  // What an operator does to the account `name` (404 "User not found" without it). Disable
  // ends every session and refuses logins and tokens (403 "Account disabled") until Enable,
  // which ends the tokens made before; the data stays. ResetPassword stores `hash` (a bcrypt hash, 400 otherwise) and ends
  // every session and token. Remove removes the account as StartRemoveAccount does.
  [[nodiscard]] twerrors::Status Disable(std::string_view name) const;
  [[nodiscard]] twerrors::Status Enable(std::string_view name) const;
  [[nodiscard]] twerrors::Status ResetPassword(std::string_view name, const std::string& hash) const;
  [[nodiscard]] twerrors::Status Remove(std::string_view name) const;

  // What the host's operator does besides (tidewren-admin). Create registers `name` as
  // registration does while open (its checks and texts, 409 for a name taken), whatever
  // allow_register says. SetPassword checks `password` by the registration rules, hashes it
  // and does ResetPassword. Invite stores a new invite usable for `valid` and gives its code,
  // which is kept nowhere. ListAccounts gives every account, in name order.
  [[nodiscard]] twerrors::Result<models::User> Create(const std::string& name, const std::string& password);
  [[nodiscard]] twerrors::Status SetPassword(std::string_view name, const std::string& password);
  [[nodiscard]] twerrors::Result<std::string> Invite(std::chrono::seconds valid) const;
  [[nodiscard]] twerrors::Result<std::vector<AccountSummary>> ListAccounts() const;

  // Reads what the session `id` (a cookie's value) comes to; writes nothing.
  SessionLookup FindSession(std::string_view id) const;
  // Writes what the lookup calls for: kDrop removes the session, kExtend extends it to
  // kExtendedLifetimeSeconds from its lookup (only while still stored, so that a logout in
  // between stays in force). Failures are let go: the request goes on either way.
  void Settle(SessionLookup& lookup) const;
  // Whether the session is live now (a logout makes it dead at once).
  bool Live(const models::UserSession& session) const;

  // The personal access tokens of the service's users.
  const TokenService& Tokens() const;

  // Registers the bcrypt queue's depth and the time its runs wait before they start.
  // REQUIRES: the service outlives every scrape of the registry.
  void RegisterMetrics(metrics::Registry& registry) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

std::shared_ptr<AuthService> NewAuthService(std::shared_ptr<database::Database> db, Clock clock, AuthOptions options);

}  // namespace tidewren::services
