// A one-time invite to register while registration is off: only the SHA-256 of its code is kept.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tidewren::models {

struct Invite {
  std::string Hash;          // HashInviteCode of the code
  std::int64_t Expires = 0;  // seconds since 1970; usable while now is before it

  bool UsableAt(std::int64_t now) const { return now < Expires; }
};

// A fresh code: "inv_" and 32 random base-36 characters (about 165 bits).
std::string NewInviteCode();

// The SHA-256 of the code (32 bytes). A plain digest is enough: the code is random with far
// more entropy than a guess could cover, so nothing like bcrypt is needed against a stolen
// store, and a digest lets the registration find the invite with one lookup.
std::string HashInviteCode(std::string_view code);

}  // namespace tidewren::models
