#include "services/auth.h"

#include <any>
#include <utility>

#include "config/config.h"
#include "internal/generate/id.h"
#include "services/auth_state.h"

namespace tidewren::services {

namespace {

// The fixed texts behind the dummy hash (11 bytes) and the check made against it (15 bytes).
constexpr std::string_view kDummyPassword = "tidewren-dh";
constexpr std::string_view kDummyCandidate = "no-such-user-pw";

// The session the context holds, mutable (Logout kills it in place), whether live or not.
std::shared_ptr<models::UserSession> storedSession(const ctx::Context& c) {
  const std::any* v = c.Value(kSessionKey);
  if (!v) return nullptr;
  const auto* s = std::any_cast<std::shared_ptr<models::UserSession>>(v);
  return s ? *s : nullptr;
}

}  // namespace

AuthService::AuthService(std::shared_ptr<database::Database> db, Clock clock) : state_(std::make_shared<State>()) {
  state_->db = std::move(db);
  state_->clock = clock ? std::move(clock) : [] { return chrono::Time::Now(); };
  // Made once; a failing hash leaves it empty and logins of unknown names still cost a check.
  if (auto hash = models::HashPassword(kDummyPassword)) state_->dummyHash = std::move(*hash);
}

std::shared_ptr<AuthService> NewAuthService(std::shared_ptr<database::Database> db, Clock clock) {
  return std::make_shared<AuthService>(std::move(db), std::move(clock));
}

std::shared_ptr<const models::UserSession> AuthService::SessionFromContext(const ctx::Context& c) const {
  auto s = storedSession(c);
  if (!s || !s->IsLive(state_->clock())) return nullptr;
  return s;
}

std::shared_ptr<const models::UserSession> AuthService::SessionFromContext(const web::Context& c) const {
  return SessionFromContext(c.RequestContext());
}

std::shared_ptr<const models::User> AuthService::UserFromContext(const ctx::Context& c) const {
  if (!SessionFromContext(c)) return nullptr;
  const std::any* v = c.Value(kUserKey);
  if (!v) return nullptr;
  const auto* u = std::any_cast<std::shared_ptr<const models::User>>(v);
  return u ? *u : nullptr;
}

std::shared_ptr<const models::User> AuthService::UserFromContext(const web::Context& c) const {
  return UserFromContext(c.RequestContext());
}

twerrors::Result<models::User> AuthService::Register(const ctx::Context& c, const std::string& name,
                                                     const std::string& password) {
  if (!config::Active().Users.AllowRegister) return twerrors::Fail(twerrors::New(403, "Registration is disabled"));
  if (password.size() < models::kMinPasswordLength) {
    return twerrors::Fail(twerrors::New(400, "Password is too short"));
  }
  if (name.empty()) return twerrors::Fail(twerrors::New(400, "No username provided"));

  auto& users = state_->db->Users();
  auto taken = [] { return twerrors::Fail(twerrors::New(409, "Username is not available")); };
  // Only a clean "not found" means the name is free; any other outcome counts as taken.
  if (auto found = users.FindID(c, name); found || !twerrors::IsNotFound(found.error())) return taken();

  models::User user{.ID = name, .Name = name};
  if (auto set = state_->hashing.Call([&] { return user.SetPassword(password); }); !set) {
    return twerrors::Fail(set.error());
  }
  // The lookup above and this save are separate steps: a concurrent registration of the same
  // name may have won in between, and then this one must not replace it.
  auto saved = users.SaveIfAbsent(c, user);
  if (!saved) return twerrors::Fail(saved.error());
  if (!*saved) return taken();
  return user;
}

twerrors::Result<std::pair<models::User, models::UserSession>> AuthService::Login(const ctx::Context& c,
                                                                                  const std::string& name,
                                                                                  const std::string& password) {
  auto user = state_->db->Users().FindID(c, name);
  if (!user) {
    // Spend one bcrypt check, as for an existing user, so the two failures look alike.
    (void)state_->hashing.Call([&] { return models::VerifyPassword(state_->dummyHash, kDummyCandidate); });
    return twerrors::Fail(twerrors::LoginFailed());
  }
  if (!state_->hashing.Call([&] { return user->CheckPassword(password); })) {
    return twerrors::Fail(twerrors::LoginFailed());
  }

  models::UserSession session{
      .ID = generate::ID("S", 64),
      .UserID = user->ID,
      .Expires = state_->clock().AddSeconds(kSessionLifetimeSeconds),
  };
  if (auto saved = state_->db->UserSessions().Save(c, session); !saved) return twerrors::Fail(saved.error());
  return std::pair{std::move(*user), std::move(session)};
}

twerrors::Status AuthService::Logout(const ctx::Context& c) {
  auto session = storedSession(c);
  if (!session || !session->IsLive(state_->clock())) {
    return twerrors::Fail(twerrors::Unauthorized()->WithText("You're already logged out."));
  }
  // The context keeps referring to this session: from now on it is dead for this request.
  session->Expires = chrono::Time();
  return state_->db->UserSessions().Remove(c, *session);
}

}  // namespace tidewren::services
