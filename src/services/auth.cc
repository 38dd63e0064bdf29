// Registration, login and logout around their bcrypt runs, and the service's options.
#include "services/auth.h"

#include <unistd.h>

#include <limits>
#include <utility>

#include "internal/generate/id.h"
#include "models/invite.h"
#include "services/account_standing.h"
#include "services/auth_state.h"
#include "twerrors/try.h"

namespace tidewren::services {

namespace {

// One diagnostic line on standard error, written at once so that lines never interleave.
void writeDebugLine(std::string_view line) {
  std::string out = "[AUTH-debug] ";
  out.append(line);
  out.push_back('\n');
  for (std::size_t off = 0; off < out.size();) {
    const ssize_t n = ::write(STDERR_FILENO, out.data() + off, out.size() - off);
    // A write may take only part of the line, and the loop goes on from there; on an error the
    // rest is dropped.
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

// Clamps a setting into 32 bits: -5 gives 0, and 5000000000 gives 4294967295 where a plain cast
// would wrap to 705032704.
std::uint32_t limitOf(std::int64_t setting) {
  if (setting <= 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(setting, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

AuthOptions AuthOptions::FromConfig(const config::Users& users) {
  AuthOptions o;
  o.allow_register = users.AllowRegister;
  o.hash_threads = static_cast<std::size_t>(std::max<std::int64_t>(0, users.HashThreads));
  o.hash_queue = static_cast<std::size_t>(std::max<std::int64_t>(0, users.HashQueue));
  o.throttle.per_pair = limitOf(users.LoginFailuresPerPair);
  o.throttle.per_address = limitOf(users.LoginFailuresPerAddress);
  o.throttle.window = users.LoginFailureWindow;
  o.max_sessions = static_cast<std::size_t>(std::max<std::int64_t>(1, users.MaxSessions));
  if (users.Debug) o.debug = writeDebugLine;
  return o;
}

// The parameters have their own names so that db, clock and options in the later initialisers mean
// the members, which are already set, and not the moved-from arguments. This relies on the
// declaration order in State.
AuthService::State::State(std::shared_ptr<database::Database> d, Clock c, AuthOptions o)
    : db(std::move(d)),
      clock(c ? std::move(c) : [] { return chrono::Time::Now(); }),
      options(std::move(o)),
      dummyHash(MakeDummyHash()),
      tokens(db, clock),
      throttle(options.throttle, options.throttle_clock),
      hashing(options.hash_threads, options.hash_queue),
      sweeper(db, clock, options.sweep) {}

// Called from the pool's threads, so with more than one of them the sink must cope with concurrent
// calls.
void AuthService::State::traceHash(int cost, std::string_view what) const {
  if (options.debug) options.debug("bcrypt cost " + std::to_string(cost) + " (" + std::string(what) + ")");
}

AuthService::AuthService(std::shared_ptr<database::Database> db, Clock clock, AuthOptions options)
    : state_(std::make_shared<State>(std::move(db), std::move(clock), std::move(options))) {}

std::shared_ptr<AuthService> NewAuthService(std::shared_ptr<database::Database> db, Clock clock,
                                            AuthOptions options) {
  return std::make_shared<AuthService>(std::move(db), std::move(clock), std::move(options));
}

const TokenService& AuthService::Tokens() const { return state_->tokens; }

bool AuthService::Live(const models::UserSession& session) const { return session.IsLive(state_->clock()); }

twerrors::Result<AuthService::State::Admission> AuthService::State::admit(
    bool open, const std::optional<std::string>& code) const {
  if (open) return Admission{.open = true};
  const auto disabled = [] { return twerrors::Fail(twerrors::New(403, "Registration is disabled")); };
  if (!code || code->empty()) return disabled();
  Admission out{.invite = models::HashInviteCode(*code)};
  TW_ASSIGN(const bool usable, db->Accounts().InviteUsable(out.invite, clock().Unix()));
  if (!usable) return disabled();
  return out;
}

twerrors::Result<models::User> AuthService::State::checkRegister(const std::string& name,
                                                                 const std::string& password) const {
  if (password.size() < models::kMinPasswordLength) {
    return twerrors::Fail(twerrors::New(400, "Password is too short"));
  }
  if (name.empty()) return twerrors::Fail(twerrors::New(400, "No username provided"));
  // Only a clean "not found" means the name is free; any other outcome counts as taken.
  if (auto found = db->Users().FindID(name); found || !twerrors::IsNotFound(found.error())) {
    return twerrors::Fail(twerrors::New(409, "Username is not available"));
  }
  // Refused before it takes a place in the bcrypt queue (hashing would refuse it too).
  if (password.find('\0') != std::string::npos) {
    return twerrors::Fail(twerrors::New(400, "Password must not contain a NUL byte"));
  }
  return models::User{.ID = name, .Name = name};
}

twerrors::Result<models::User> AuthService::State::finishRegister(const models::User& user,
                                                                  const Admission& admission) const {
  // The lookup and this save are separate steps: a concurrent registration of the same name
  // may have won in between, and then this one must not replace it.
  // A fresh epoch: no session or token of an earlier account of the name is this one's.
  const std::int64_t now = clock().Unix();
  const models::AccountState state{.Epoch = models::NewEpoch(), .Created = now};
  const auto taken = [] { return twerrors::Fail(twerrors::New(409, "Username is not available")); };
  if (admission.open) {
    TW_ASSIGN(const bool saved, db->Accounts().Register(user, state));
    if (!saved) return taken();
    return user;
  }
  // The invite may have been used or have expired since it was checked.
  TW_ASSIGN(const repositories::Invited invited, db->Accounts().RegisterInvited(user, state, admission.invite, now));
  if (invited == repositories::Invited::kNoInvite) return twerrors::Fail(twerrors::New(403, "Registration is disabled"));
  if (invited == repositories::Invited::kTaken) return taken();
  return user;
}

models::UserSession AuthService::State::newSession(const std::string& user_id, const chrono::Time& now) {
  return models::UserSession{
      .ID = generate::ID("S", 64),
      .UserID = user_id,
      .Expires = now.AddSeconds(kSessionLifetimeSeconds),
  };
}

AuthService::State::LoginStart AuthService::State::lookupLogin(const std::string& name,
                                                               const std::string& password) const {
  LoginStart start;
  // Any failure of the lookup reads as "no such user", and costs the same check.
  if (auto found = db->Users().FindID(name)) start.user = std::move(*found);
  start.check = PlanLoginCheck(start.user ? &*start.user : nullptr, password, dummyHash);
  return start;
}

twerrors::Result<AuthService::LoggedIn> AuthService::State::finishLogin(std::optional<models::User> user,
                                                                        bool matched,
                                                                        LoginThrottle::Attempt* attempt) const {
  if (!matched || !user) {
    if (attempt) attempt->Failed();
    return twerrors::Fail(twerrors::LoginFailed());
  }
  // The password was right, whatever the store does next.
  if (attempt) attempt->Succeeded();
  const chrono::Time now = clock();
  TW_ASSIGN(const std::optional<models::Stamp> stamp, StampFor(*db, user->ID, now));
  models::UserSession session = newSession(user->ID, now);
  // The user's oldest sessions beyond the cap go in the same write.
  TW_TRY(db->UserSessions().Create(session, options.max_sessions, stamp));
  return std::pair{std::move(*user), std::move(session)};
}

twerrors::Result<models::User> AuthService::Register(const std::string& name, const std::string& password) {
  State& s = *state_;
  TW_ASSIGN(const State::Admission admission, s.admit(s.options.allow_register, std::nullopt));
  TW_ASSIGN(models::User user, s.checkRegister(name, password));
  TW_TRY(s.hashing.Call([&] {
    s.traceHash(kRegisterHashCost, "register");
    return user.SetPassword(password);
  }));
  return s.finishRegister(user, admission);
}

twerrors::Result<AuthService::LoggedIn> AuthService::Login(const std::string& name, const std::string& password) {
  State& s = *state_;
  State::LoginStart start = s.lookupLogin(name, password);
  const bool matched = s.hashing.Call([&] {
    s.traceHash(start.check.Cost(), "login");
    return start.check.Run();
  });
  return s.finishLogin(std::move(start.user), matched, nullptr);
}

twerrors::Status AuthService::Logout(models::UserSession* session) const {
  if (!session || !Live(*session)) {
    return twerrors::Fail(twerrors::Unauthorized()->WithText("You're already logged out."));
  }
  // Whoever holds this session sees it dead from now on.
  session->Expires = chrono::Time();
  return state_->db->UserSessions().Remove(*session);
}

}  // namespace tidewren::services
