// Personal access tokens: issuing, listing and revoking them, and accepting them as
// "Authorization: Bearer <secret>" in place of a session.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chrono/time.h"
#include "ctx/context.h"
#include "database/database.h"
#include "models/token.h"
#include "models/user.h"
#include "services/token_last_used.h"
#include "twerrors/twerrors.h"
#include "web/web.h"

namespace tidewren::services {

// The most tokens one user may hold, and the longest name of one (bytes).
inline constexpr std::size_t kMaxTokensPerUser = 100;
inline constexpr std::size_t kMaxTokenNameBytes = 100;

// The token that authenticated the request, when a bearer token did; null otherwise.
std::shared_ptr<const models::Token> TokenFromContext(const ctx::Context& c);

// The secret of an "Authorization: Bearer <secret>" header value (the scheme in any letter
// case, then blanks); nullopt for any other scheme or no header. The secret may be empty.
std::optional<std::string_view> BearerSecret(std::string_view authorization);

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
  // the user holds kMaxTokensPerUser tokens.
  twerrors::Result<Issued> Issue(const ctx::Context& c, const models::User& user, const std::string& name,
                                 const std::optional<chrono::Time>& expires) const;
  // The user's tokens, oldest first.
  twerrors::Result<std::vector<models::Token>> List(const ctx::Context& c, const models::User& user) const;
  // Removes the user's token `id` and gives it; 404 "Token not found" when it is missing or
  // another user's.
  twerrors::Result<models::Token> Revoke(const ctx::Context& c, const models::User& user, std::string_view id) const;

  // The filter step for a request that carries a bearer secret: on success the request
  // context holds the token's user (as the session filter puts it) and the token; otherwise
  // answers 401 "Unauthorized" (500 for a store fault) and stops the chain. Notes the use in
  // the token's LastUsed at most once a minute, moving a request served on a socket thread to
  // a worker before that write. Never reads or sets a cookie.
  void Authenticate(web::Context& c, std::string_view secret) const;

 private:
  // The live token of `secret` and its user; 401 for anything else.
  struct bearer {
    std::shared_ptr<const models::Token> token;
    std::shared_ptr<const models::User> user;
  };
  twerrors::Result<bearer> check(const ctx::Context& c, std::string_view secret, const chrono::Time& now) const;

  // Set at construction and never changed afterwards.
  const std::shared_ptr<database::Database> db_;
  const Clock clock_;

  mutable TokenLastUsed lastUsed_;
};

}  // namespace tidewren::services
