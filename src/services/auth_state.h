// What an AuthService holds, and the steps its logins and registrations are made of.
#pragma once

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

struct AuthService::State {
  State(std::shared_ptr<database::Database> db, Clock clock, AuthOptions options);

  // The steps of Register around its bcrypt hash: the checks and the lookup before it (giving
  // the user to hash a password for), and the save after it.
  twerrors::Result<models::User> checkRegister(const std::string& name, const std::string& password) const;
  twerrors::Result<models::User> finishRegister(const models::User& user) const;

  // The steps of Login around its bcrypt check: the lookup that decides what to check, and the
  // session made after a match. `attempt`, when given, learns the outcome.
  struct LoginStart {
    std::optional<models::User> user;
    LoginCheck check;
  };
  LoginStart lookupLogin(const std::string& name, const std::string& password) const;
  twerrors::Result<LoggedIn> finishLogin(std::optional<models::User> user, bool matched,
                                         LoginThrottle::Attempt* attempt) const;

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
