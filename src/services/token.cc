#include "services/token.h"

#include <any>
#include <utility>

#include "internal/generate/id.h"
#include "services/auth.h"
#include "twerrors/respond.h"
#include "twerrors/try.h"

namespace tidewren::services {

namespace {

inline constexpr ctxKey kTokenKey{"tidewren_token"};
constexpr std::size_t kTokenIDLength = 32;

bool blank(char ch) { return ch == ' ' || ch == '\t'; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

twerrors::TWErrorRef refused() { return twerrors::Unauthorized(); }

}  // namespace

std::shared_ptr<const models::Token> TokenFromContext(const ctx::Context& c) {
  const std::any* v = c.Value(kTokenKey);
  if (!v) return nullptr;
  const auto* t = std::any_cast<std::shared_ptr<const models::Token>>(v);
  return t ? *t : nullptr;
}

std::optional<std::string_view> BearerSecret(std::string_view authorization) {
  constexpr std::string_view kScheme = "Bearer";
  std::size_t start = 0;
  while (start < authorization.size() && blank(authorization[start])) ++start;
  authorization.remove_prefix(start);
  if (authorization.size() < kScheme.size() || !equalsIgnoringCase(authorization.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  std::string_view rest = authorization.substr(kScheme.size());
  if (!rest.empty() && !blank(rest.front())) return std::nullopt;  // another scheme, "Bearerish"
  while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && blank(rest.back())) rest.remove_suffix(1);
  return rest;
}

TokenService::TokenService(std::shared_ptr<database::Database> db, Clock clock)
    : db_(std::move(db)), clock_(clock ? std::move(clock) : [] { return chrono::Time::Now(); }) {}

twerrors::Result<TokenService::Issued> TokenService::Issue(const ctx::Context& c, const models::User& user,
                                                           const std::string& name,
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
  // Counted in the write that stores it: parallel creates cannot pass the cap together.
  TW_ASSIGN(const bool created, db_->Tokens().Create(issued.token, kMaxTokensPerUser));
  if (!created) return twerrors::Fail(twerrors::New(409, "Too many tokens (at most 100)"));
  return issued;
}

twerrors::Result<std::vector<models::Token>> TokenService::List(const ctx::Context& c,
                                                                const models::User& user) const {
  return db_->Tokens().ListUser(user);
}

twerrors::Result<models::Token> TokenService::Revoke(const ctx::Context& c, const models::User& user,
                                                     std::string_view id) const {
  auto token = db_->Tokens().FindID(id);
  if (!token) return token;
  if (token->UserID != user.ID) return twerrors::Fail(twerrors::NotFound("Token"));
  if (auto removed = db_->Tokens().Remove(*token); !removed) return twerrors::Fail(removed.error());
  return token;
}

twerrors::Result<TokenService::bearer> TokenService::check(const ctx::Context& c, std::string_view secret,
                                                           const chrono::Time& now) const {
  // A text that no token could have is refused without a lookup.
  if (!models::IsTokenSecretForm(secret)) return twerrors::Fail(refused());
  auto token = db_->Tokens().FindHash(models::HashTokenSecret(secret));
  if (!token) return twerrors::Fail(twerrors::IsNotFound(token.error()) ? twerrors::Error(refused()) : token.error());
  if (!token->IsLive(now)) return twerrors::Fail(refused());
  auto user = db_->Users().FindID(token->UserID);
  if (!user) return twerrors::Fail(twerrors::IsNotFound(user.error()) ? twerrors::Error(refused()) : user.error());
  return bearer{
      .token = std::make_shared<const models::Token>(std::move(*token)),
      .user = std::make_shared<const models::User>(std::move(*user)),
  };
}

void TokenService::Authenticate(web::Context& c, std::string_view secret) const {
  const ctx::Context& base = c.RequestContext();
  const chrono::Time now = clock_();
  auto found = check(base, secret, now);
  if (!found) {
    if (found.error().IsTW() && found.error().TW()->Code() == 401) c.AddHeader("WWW-Authenticate", "Bearer");
    twerrors::Respond(c, found.error());
    c.Abort();
    return;
  }
  const models::Token& token = *found->token;
  if (lastUsed_.Due(token.ID, token.LastUsed, now)) {
    // The write waits for the disk: a request served on a socket thread goes to a worker
    // first (it has changed nothing yet), where this runs again.
    if (c.MoveToWorker()) return;
    if (lastUsed_.Claim(token.ID, token.LastUsed, now)) {
      // Whatever the outcome, the request goes on.
      (void)db_->Tokens().SaveLastUsed(token.ID, now);
    }
  }
  c.SetRequestContext(base.WithValue(kUserKey, found->user).WithValue(kTokenKey, found->token));
}

}  // namespace tidewren::services
