// Personal access tokens: credentials that programs send in place of a session cookie.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "chrono/time.h"

namespace tidewren::models {

// Every secret starts with this, so that a leaked one is recognised for what it is.
inline constexpr std::string_view kTokenSecretPrefix = "twp_";
// Random bytes behind a secret (256 bits), written in unpadded base64url after the prefix.
inline constexpr std::size_t kTokenSecretBytes = 32;
// The bytes of a stored secret hash (SHA-256).
inline constexpr std::size_t kTokenHashBytes = 32;

struct Token {
  std::string ID;      // "T" + 31 characters; names the token in the API
  std::string UserID;  // the user the token acts for
  std::string Name;    // given by the user
  std::string Hash;    // SHA-256 of the secret, 32 raw bytes; the secret itself is never stored
  chrono::Time Created;
  std::optional<chrono::Time> Expires;  // absent: never expires
  chrono::Time LastUsed;                // the zero time: never used

  // Usable at `now`: not yet past Expires.
  bool IsLive(const chrono::Time& now) const { return !Expires || !now.After(*Expires); }

  bool operator==(const Token&) const = default;
};

// A fresh secret: the prefix and kTokenSecretBytes from the system's random source.
std::string NewTokenSecret();
// True when `secret` has the form NewTokenSecret gives (prefix, then 43 base64url characters).
bool IsTokenSecretForm(std::string_view secret);
// The SHA-256 of `secret`, as 32 raw bytes.
std::string HashTokenSecret(std::string_view secret);
// Compares two hashes in time that depends only on their lengths.
bool SameTokenHash(std::string_view a, std::string_view b);

}  // namespace tidewren::models
