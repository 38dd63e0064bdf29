// The one bcrypt check of every login, so that every way a login can fail costs the same.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/user.h"

namespace tidewren::services {

// The cost of the hashes that registrations make (models::HashPassword).
inline constexpr int kRegisterHashCost = 10;

// What a login checks with bcrypt: its password against the user's hash when that can be
// checked, otherwise a fixed text against the dummy hash (cost 10). Either way exactly one
// bcrypt runs, at the stored cost for an existing user.
struct LoginCheck {
  std::string hash;       // the bcrypt hash checked against
  std::string candidate;  // the text checked
  bool counts = false;    // false: the outcome is ignored and the login fails

  // Runs the bcrypt check; true only for a counting check that matched.
  bool Run() const;
  // The bcrypt cost the check runs at.
  int Cost() const;
};

// The check of a login of `user` (null: the name has no user, or its record could not be
// read) with `password`. A password holding a NUL byte is checked as the fixed text against
// the user's hash and fails: bcrypt takes C strings and would check only what comes before it.
LoginCheck PlanLoginCheck(const models::User* user, std::string_view password, const std::string& dummy_hash);

// The cost of a bcrypt hash that bcrypt can check ("$2?$NN$" with NN from 04 to 31 and 53
// characters of its alphabet after it), or nullopt.
std::optional<int> CheckableCost(std::string_view hash);

// The dummy hash: bcrypt at cost 10 of a fixed text of 11 bytes, made now; a fixed hash of the
// same cost when hashing fails, so that logins of unknown names still cost one check.
std::string MakeDummyHash();

}  // namespace tidewren::services
