// Personal access tokens: issuing, listing and revoking them, and accepting a token's secret
// in place of a session.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chrono/time.h"
#include "database/database.h"
#include "models/token.h"
#include "models/user.h"
#include "services/token_last_used.h"
#include "twerrors/twerrors.h"

namespace tidewren::services {

// The most tokens one user may hold, and the longest name of one (bytes).
inline constexpr std::size_t kMaxTokensPerUser = 100;
inline constexpr std::size_t kMaxTokenNameBytes = 100;

// Thread contract: every member is safe from any thread; the store and clock are fixed at
// construction.
class TokenService {
 public:
  using Clock = std::function<chrono::Time()>;

  // `clock`: the current time; null: the system clock.
  TokenService(std::shared_ptr<database::Database> db, Clock clock);

  // A token just made, with the only copy of its secret.
  struct Issued {
    models::Token token;
    std::string secret;
  };
  // A new token of `user` named `name`, expiring at `expires` (never when absent).
  // 400 for an empty name, one over kMaxTokenNameBytes or an expiry not after now; 409 once
  // the user holds kMaxTokensPerUser tokens; 403 "Account disabled" for a disabled account.
  [[nodiscard]] twerrors::Result<Issued> Issue(const models::User& user, const std::string& name,
                                               const std::optional<chrono::Time>& expires) const;
  // The user's tokens, oldest first.
  [[nodiscard]] twerrors::Result<std::vector<models::Token>> List(const models::User& user) const;
  // Removes the user's token `id` and gives it; 404 "Token not found" when it is missing or
  // another user's.
  [[nodiscard]] twerrors::Result<models::Token> Revoke(const models::User& user, std::string_view id) const;

  // A live token and its user, as a secret authenticated them.
  struct Bearer {
    std::shared_ptr<const models::Token> token;
    std::shared_ptr<const models::User> user;
    chrono::Time now;             // when it was authenticated
    bool note_use = false;        // NoteUse has a write to make (at most once a minute)
  };
  // The live token whose secret is `secret` and its user; 403 "Account disabled" for a token
  // of a disabled account; 401 "Unauthorized" for anything else, a token made for an earlier
  // account of its user's name too (a store fault passes on). Reads only.
  [[nodiscard]] twerrors::Result<Bearer> Authenticate(std::string_view secret) const;
  // Notes the use in the token's LastUsed when `bearer.note_use` says so and no other use has
  // claimed the minute; writes (may wait for the store). A failure is let go.
  void NoteUse(const Bearer& bearer) const;

 private:
  // Set at construction and never changed afterwards.
  const std::shared_ptr<database::Database> db_;
  const Clock clock_;

  mutable TokenLastUsed lastUsed_;
};

}  // namespace tidewren::services
