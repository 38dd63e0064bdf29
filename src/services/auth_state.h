// What an AuthService holds, and the steps its logins and registrations are made of.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "database/database.h"
#include "services/auth.h"
#include "services/auth_check.h"
#include "services/auth_sweeper.h"
#include "services/auth_throttle.h"
#include "services/hash_pool.h"
#include "services/token.h"

namespace tidewren::services {

// How long a client refused for a full bcrypt queue should wait.
inline constexpr std::chrono::seconds kBusyRetryAfter{1};

inline twerrors::TWErrorRef BusyError() { return twerrors::New(503, "Too many logins at once, try again shortly"); }
inline twerrors::TWErrorRef ThrottledError() { return twerrors::New(429, "Too many failed logins, try again later"); }

// Ends an operation without bcrypt: `then` gets a rest that gives `error` (and the wait).
template <class T>
void EndNow(Then<T>& then, twerrors::Error error, std::chrono::seconds retry_after = std::chrono::seconds(0)) {
  then([error = std::move(error), retry_after]() mutable {
    return Outcome<T>{.result = twerrors::Fail(std::move(error)), .retry_after = retry_after};
  });
}

// The registration rules of a new password, with their texts (400).
twerrors::Status CheckNewPassword(const std::string& password);

struct AuthService::State {
  State(std::shared_ptr<database::Database> db, Clock clock, AuthOptions options);

  // How a registration is let in: registration is open, or (while it is off) the invite of
  // the digest `invite` was usable when checked.
  struct Admission {
    bool open = false;
    std::string invite;  // the digest of the invite's code, while not open
  };
  // Open for `open`; else the invite `code` (none: absent) must be usable, or 403
  // "Registration is disabled" whatever else is wrong with it.
  twerrors::Result<Admission> admit(bool open, const std::optional<std::string>& code) const;

  // The steps of Register around its bcrypt hash: the checks and the lookup before it (giving
  // the user to hash a password for), and the save after it (taking the invite, if any, in
  // the same write).
  twerrors::Result<models::User> checkRegister(const std::string& name, const std::string& password) const;
  twerrors::Result<models::User> finishRegister(const models::User& user, const Admission& admission) const;

  // The steps of Login around its bcrypt check: the lookup that decides what to check, and the
  // session made after a match. `attempt`, when given, learns the outcome.
  struct LoginStart {
    std::optional<models::User> user;
    LoginCheck check;
  };
  LoginStart lookupLogin(const std::string& name, const std::string& password) const;
  twerrors::Result<LoggedIn> finishLogin(std::optional<models::User> user, bool matched,
                                         LoginThrottle::Attempt* attempt) const;

  // Checks `password` against `user`'s hash as a login would (throttled under the address and
  // the name, one bcrypt at the stored cost, a mismatch 403 "Wrong password" and a failed
  // login), then, on the bcrypt thread, hands `then` the rest that `after` gives. Defined
  // (and used) in auth_account.cc.
  template <class T>
  void startChecked(const std::string& address, const models::User& user, const std::string& password,
                    std::move_only_function<Rest<T>()> after, Then<T> then);

  // A new session of the user, made at `now`.
  static models::UserSession newSession(const std::string& user_id, const chrono::Time& now);

  // Tells the debug sink of one bcrypt run.
  void traceHash(int cost, std::string_view what) const;

  // Set at construction and never changed afterwards.
  const std::shared_ptr<database::Database> db;
  const Clock clock;
  const AuthOptions options;
  // bcrypt of a fixed text, checked by logins that have no user hash to check.
  const std::string dummyHash;

  const TokenService tokens;
  LoginThrottle throttle;
  // Where every bcrypt of a login or registration runs; destroyed before what its jobs use.
  HashPool hashing;
  SessionSweeper sweeper;
};

}  // namespace tidewren::services
