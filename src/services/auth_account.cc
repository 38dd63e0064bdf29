// What a user does to their own account (password, sessions, removal), and what an operator
// does to one.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "models/account.h"
#include "services/account_standing.h"
#include "services/auth.h"
#include "services/auth_state.h"
#include "twerrors/try.h"

namespace tidewren::services {

namespace {

twerrors::TWErrorRef wrongPassword() { return twerrors::New(403, "Wrong password"); }

// The operation behind a checked password: runs on a bcrypt thread after a match (it may
// hash), then gives the rest that writes.
template <class T>
using AfterMatch = std::move_only_function<Rest<T>()>;

// The change that ends every session and token of an account.
repositories::AccountChange endEverything(std::string_view name) {
  return repositories::AccountChange{
      .UserID = std::string(name),
      .AdoptEpoch = models::NewEpoch(),
      .EndSessions = true,
      .EndTokens = true,
  };
}

}  // namespace

twerrors::Status CheckNewPassword(const std::string& password) {
  if (password.size() < models::kMinPasswordLength) {
    return twerrors::Fail(twerrors::New(400, "Password is too short"));
  }
  if (password.find('\0') != std::string::npos) {
    return twerrors::Fail(twerrors::New(400, "Password must not contain a NUL byte"));
  }
  return {};
}

template <class T>
void AuthService::State::startChecked(const std::string& address, const models::User& user,
                                      const std::string& password, AfterMatch<T> after, Then<T> then) {
  State& s = *this;
  auto admitted = s.throttle.Admit(address, user.Name);
  if (!admitted) {
    return EndNow(then, ThrottledError(), admitted.error().retry_after);
  }
  struct checkFlight {
    LoginCheck check;
    LoginThrottle::Attempt attempt;
    AfterMatch<T> after;
    Then<T> then;
  };
  auto flight = std::make_shared<checkFlight>(checkFlight{
      .check = PlanLoginCheck(&user, password, s.dummyHash),
      .attempt = std::move(*admitted),
      .after = std::move(after),
      .then = std::move(then),
  });
  const bool queued = s.hashing.TrySubmit([&s, flight] {
    s.traceHash(flight->check.Cost(), "password check");
    if (!flight->check.Run()) {
      flight->attempt.Failed();
      return EndNow(flight->then, wrongPassword());
    }
    flight->attempt.Succeeded();
    flight->then(flight->after());
  });
  if (!queued) EndNow(flight->then, BusyError(), kBusyRetryAfter);
}

void AuthService::StartChangePassword(const std::string& client_address, const models::User& user,
                                      PasswordChange change, Then<LoggedIn> then) {
  if (auto rules = CheckNewPassword(change.new_password); !rules) return EndNow(then, rules.error());
  State& s = *state_;
  const std::string password = std::move(change.password);
  AfterMatch<LoggedIn> after = [&s, user, change = std::move(change)]() mutable -> Rest<LoggedIn> {
    models::User updated = user;
    s.traceHash(kRegisterHashCost, "new password");
    twerrors::Status set = updated.SetPassword(change.new_password);
    change.new_password.clear();
    return [&s, updated = std::move(updated), set = std::move(set), revoke = change.revoke_tokens]() {
      if (!set) return Outcome<LoggedIn>{.result = twerrors::Fail(set.error())};
      const chrono::Time now = s.clock();
      models::UserSession session = State::newSession(updated.ID, now);
      auto applied = s.db->Accounts().Apply(repositories::AccountChange{
          .UserID = updated.ID,
          .User = updated,
          .AdoptEpoch = models::NewEpoch(),
          .EndSessions = true,
          .EndTokens = revoke,
          .NewSession = session,
          .Created = now.Unix(),
      });
      if (!applied) return Outcome<LoggedIn>{.result = twerrors::Fail(applied.error())};
      return Outcome<LoggedIn>{.result = LoggedIn{updated, std::move(session)}};
    };
  };
  s.startChecked<LoggedIn>(client_address, user, password, std::move(after), std::move(then));
}

void AuthService::StartRemoveAccount(const std::string& client_address, const models::User& user,
                                     const std::string& password, Then<bool> then) {
  State& s = *state_;
  AfterMatch<bool> after = [&s, id = user.ID]() -> Rest<bool> {
    return [&s, id] {
      auto removed = s.db->Accounts().Remove(id);
      if (!removed) return Outcome<bool>{.result = twerrors::Fail(removed.error())};
      if (!*removed) return Outcome<bool>{.result = twerrors::Fail(twerrors::NotFound("User"))};
      return Outcome<bool>{.result = true};
    };
  };
  s.startChecked<bool>(client_address, user, password, std::move(after), std::move(then));
}

twerrors::Result<std::vector<SessionInfo>> AuthService::ListSessions(const models::User& user,
                                                                     std::string_view current) const {
  const State& s = *state_;
  const chrono::Time now = s.clock();
  TW_ASSIGN(const std::vector<models::UserSession> sessions, s.db->UserSessions().ListUser(user));
  std::vector<SessionInfo> out;
  out.reserve(sessions.size());
  for (const models::UserSession& session : sessions) {
    if (!session.IsLive(now)) continue;
    TW_ASSIGN(const repositories::Standing standing,
              s.db->Accounts().FindStanding(user.ID, repositories::Credential::kSession, session.ID));
    if (!models::Honours(standing.state, standing.stamp)) continue;
    const chrono::Time expires = session.Expires;
    // A session made before creation times were kept is taken as made a full lifetime before
    // it expires.
    const chrono::Time created = standing.stamp ? chrono::Time(standing.stamp->Created, 0).In(expires.Offset())
                                                : expires.AddSeconds(-kSessionLifetimeSeconds);
    // Created is kept in whole seconds; an extension comes 54 hours after creation at the
    // earliest and then runs for 672 hours, so an extended session expires 726 or more
    // hours after it was created.
    const bool extended = expires.Sub(created) >= (kSessionLifetimeSeconds + 1) * 1'000'000'000;
    out.push_back(SessionInfo{
        .handle = models::SessionHandle(session.ID),
        .created = created,
        .extended = extended ? expires.AddSeconds(-kExtendedLifetimeSeconds) : created,
        .expires = expires,
        .current = session.ID == current,
    });
  }
  return out;
}

twerrors::Result<std::size_t> AuthService::EndOtherSessions(const models::User& user, std::string_view current) const {
  return state_->db->Accounts().Apply(repositories::AccountChange{
      .UserID = user.ID,
      .AdoptEpoch = models::NewEpoch(),
      .EndSessions = true,
      .KeepSession = std::string(current),
  });
}

twerrors::Result<bool> AuthService::EndSession(const models::User& user, std::string_view handle,
                                               std::string_view current) const {
  TW_ASSIGN(const std::vector<SessionInfo> live, ListSessions(user, current));
  TW_ASSIGN(const std::vector<models::UserSession> sessions, state_->db->UserSessions().ListUser(user));
  for (const SessionInfo& info : live) {
    if (info.handle != handle) continue;
    for (const models::UserSession& session : sessions) {
      if (models::SessionHandle(session.ID) != handle) continue;
      TW_TRY(state_->db->UserSessions().Remove(session));
      return info.current;
    }
  }
  return twerrors::Fail(twerrors::NotFound("Session"));
}

twerrors::Status AuthService::Disable(std::string_view name) const {
  // The tokens stay while the account is disabled, so that one presented is answered 403
  // "Account disabled"; Enable ends them, so none works again.
  repositories::AccountChange change = endEverything(name);
  change.Disabled = true;
  change.EndTokens = false;
  TW_TRY(state_->db->Accounts().Apply(change));
  return {};
}

twerrors::Status AuthService::Enable(std::string_view name) const {
  TW_TRY(state_->db->Accounts().Apply(repositories::AccountChange{
      .UserID = std::string(name),
      .Disabled = false,
      .AdoptEpoch = models::NewEpoch(),
      .EndTokens = true,
  }));
  return {};
}

twerrors::Status AuthService::ResetPassword(std::string_view name, const std::string& hash) const {
  if (!CheckableCost(hash)) return twerrors::Fail(twerrors::New(400, "Not a bcrypt hash"));
  TW_ASSIGN(models::User user, state_->db->Users().FindID(name));
  user.Hash = hash;
  repositories::AccountChange change = endEverything(name);
  change.User = std::move(user);
  TW_TRY(state_->db->Accounts().Apply(change));
  return {};
}

twerrors::Status AuthService::Remove(std::string_view name) const {
  TW_ASSIGN(const bool removed, state_->db->Accounts().Remove(name));
  if (!removed) return twerrors::Fail(twerrors::NotFound("User"));
  return {};
}

}  // namespace tidewren::services
