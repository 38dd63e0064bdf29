// Issuing, listing and revoking tokens, and the check of a secret with its noted use.
#include "services/token.h"

#include <utility>

#include "internal/generate/id.h"
#include "services/account_standing.h"
#include "services/owned.h"
#include "twerrors/try.h"

namespace tidewren::services {

namespace {

constexpr std::size_t kTokenIDLength = 32;

twerrors::TWErrorRef refused() { return twerrors::Unauthorized(); }

// `found`'s value; a clean "not found" reads as a refusal, any other failure passes on.
template <class T>
twerrors::Result<T> refusedIfMissing(twerrors::Result<T> found) {
  if (!found && twerrors::IsNotFound(found.error())) return twerrors::Fail(refused());
  return found;
}

}  // namespace

TokenService::TokenService(std::shared_ptr<database::Database> db, Clock clock)
    : db_(std::move(db)), clock_(clock ? std::move(clock) : [] { return chrono::Time::Now(); }) {}

twerrors::Result<TokenService::Issued> TokenService::Issue(const models::User& user, const std::string& name,
                                                           const std::optional<chrono::Time>& expires) const {
  if (name.empty()) return twerrors::Fail(twerrors::New(400, "Token name required"));
  if (name.size() > kMaxTokenNameBytes) {
    return twerrors::Fail(twerrors::New(400, "Token name is too long (at most 100 bytes)"));
  }
  const chrono::Time now = clock_();
  if (expires && !expires->After(now)) return twerrors::Fail(twerrors::New(400, "Token expiry must be in the future"));
  Issued issued;
  issued.secret = models::NewTokenSecret();
  issued.token = models::Token{
      .ID = generate::ID("T", kTokenIDLength),
      .UserID = user.ID,
      .Name = name,
      .Hash = models::HashTokenSecret(issued.secret),
      .Created = now,
      .Expires = expires,
      .LastUsed = chrono::Time(),
  };
  TW_ASSIGN(const std::optional<models::Stamp> stamp, StampFor(*db_, user.ID, now));
  // Counted in the write that stores it: parallel creates cannot pass the cap together.
  TW_ASSIGN(const bool created, db_->Tokens().Create(issued.token, kMaxTokensPerUser, stamp));
  if (!created) return twerrors::Fail(twerrors::New(409, "Too many tokens (at most 100)"));
  return issued;
}

twerrors::Result<std::vector<models::Token>> TokenService::List(const models::User& user) const {
  return db_->Tokens().ListUser(user);
}

twerrors::Result<models::Token> TokenService::Revoke(const models::User& user, std::string_view id) const {
  TW_ASSIGN(models::Token token, FindOwned(db_->Tokens(), id, user.ID, "Token"));
  TW_TRY(db_->Tokens().Remove(token));
  return token;
}

twerrors::Result<TokenService::Bearer> TokenService::Authenticate(std::string_view secret) const {
  // A text that no token could have is refused without a lookup.
  if (!models::IsTokenSecretForm(secret)) return twerrors::Fail(refused());
  const chrono::Time now = clock_();
  TW_ASSIGN(models::Token token,
            refusedIfMissing(db_->Tokens().FindHash(models::HashTokenSecret(secret))));
  if (!token.IsLive(now)) return twerrors::Fail(refused());
  TW_ASSIGN(models::User user, refusedIfMissing(db_->Users().FindID(token.UserID)));
  // A token of an earlier account of the name is refused as an unknown one.
  TW_TRY(CheckStanding(*db_, user.ID, repositories::Credential::kToken, token.ID));
  const bool due = lastUsed_.Due(token.ID, token.LastUsed, now);
  return Bearer{
      .token = std::make_shared<const models::Token>(std::move(token)),
      .user = std::make_shared<const models::User>(std::move(user)),
      .now = now,
      .note_use = due,
  };
}

void TokenService::NoteUse(const Bearer& bearer) const {
  if (!bearer.note_use) return;
  const models::Token& token = *bearer.token;
  if (lastUsed_.Claim(token.ID, token.LastUsed, bearer.now)) {
    // Whatever the outcome, the request goes on.
    (void)db_->Tokens().SaveLastUsed(token.ID, bearer.now);
  }
}

}  // namespace tidewren::services
