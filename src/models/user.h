// Accounts and login sessions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "chrono/time.h"
#include "twerrors/twerrors.h"

namespace tidewren::models {

inline constexpr std::size_t kMinPasswordLength = 6;

struct User {
  std::string ID;    // the user name itself
  std::string Name;  // as registered
  std::optional<std::string> Hash;  // bcrypt hash ("$2a$10$..."), never in JSON

  // Hashes the password (bcrypt, cost 10, fresh salt) into Hash.
  // 400 "Password is too short" under 6 bytes; 400 for a password holding a NUL byte.
  twerrors::Status SetPassword(std::string_view password);
  // Succeeds when the password matches Hash; otherwise 403 "Login Failed".
  twerrors::Status CheckPassword(std::string_view password) const;

  bool operator==(const User&) const = default;
};

struct UserSession {
  std::string ID;      // "S" + 63 characters; the cookie value
  std::string UserID;  // the ID of the user who logged in
  chrono::Time Expires;

  // Live while `now` is not after Expires; a zero Expires is dead.
  bool IsLive(const chrono::Time& now) const { return !Expires.IsZero() && !now.After(Expires); }

  bool operator==(const UserSession&) const = default;
};

// bcrypt of `password` at cost 10 with a fresh salt, written as "$2a$10$...".
twerrors::Result<std::string> HashPassword(std::string_view password);
// True when `password` matches the bcrypt `hash` (any "$2?$" form), compared in constant time.
bool VerifyPassword(std::string_view hash, std::string_view password);

}  // namespace tidewren::models
