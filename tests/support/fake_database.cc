#include "support/fake_database.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "twerrors/try.h"

namespace tidewren::testing {

using twerrors::Error;
using twerrors::Result;
using twerrors::Status;

// Compares the old values of `id` with the new ones and touches only the differences, which is
// what lets an ID keep its place under a value it keeps. The values passed in should be distinct:
// a new value given twice would append the ID twice, since both times it is missing from `old`.
void FakeIndex::Set(const std::string& id, const std::vector<std::string>& values) {
  std::vector<std::string> old;
  if (auto it = reverse_.find(id); it != reverse_.end()) old = it->second;
  auto has = [](const std::vector<std::string>& list, const std::string& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
  };
  for (const auto& v : old) {
    // Empty values never enter `forward_`, so there is nothing to take out for them.
    if (v.empty() || has(values, v)) continue;
    auto& ids = forward_[v];
    if (auto at = std::find(ids.begin(), ids.end(), id); at != ids.end()) ids.erase(at);
    // Drops the emptied list, so `forward_` keeps no keys without IDs.
    if (ids.empty()) forward_.erase(v);
  }
  for (const auto& v : values) {
    // A value already in `old` is skipped rather than re-added. With "u1" holding a, b, setting a
    // to "u1" again leaves a, b; going to "u2" and back gives b, a.
    if (v.empty() || has(old, v)) continue;
    forward_[v].push_back(id);
  }
  if (values.empty()) {
    reverse_.erase(id);
  } else {
    reverse_[id] = values;
  }
}

// Returns a copy of the list, so a caller can loop over it while calling Set, as
// FakeSessions::RemoveUser does. An unknown value gives an empty list.
std::vector<std::string> FakeIndex::Get(const std::string& value) const {
  auto it = forward_.find(value);
  return it == forward_.end() ? std::vector<std::string>{} : it->second;
}

struct FakeDatabase::State {
  std::recursive_mutex mu;

  std::map<std::string, models::User> users;
  std::map<std::string, models::UserSession> sessions;
  std::map<std::string, models::Activity> activities;
  std::map<std::string, models::Period> periods;
  FakeIndex sessionUserIdx, activityUserIdx, periodUserIdx, periodActivityIdx;
  std::map<std::string, models::Token> tokens;
  FakeIndex tokenUserIdx;
  std::map<std::string, models::AccountState> states;
  std::map<std::string, models::Stamp> sessionEpochs, tokenEpochs;
  std::map<std::string, std::int64_t> invites;  // digest -> expiry

  // Faults and hooks are keyed by operation name with one slot each, and Enter removes an entry as
  // it uses it.
  std::map<std::string, std::string> failures;
  std::map<std::string, std::function<void()>> hooks;
  std::map<std::string, int> calls;
  int totalCalls = 0;

  // Counts the call, runs a staged hook, and gives the armed fault of `op`, if any.
  std::optional<Error> Enter(const std::string& op) {
    std::function<void()> hook;
    {
      // The lock ends with this block so that the hook below runs without it and can let other
      // threads use the fake. The mutex is recursive, though: a call made from inside a period
      // change still runs under the outer lock of Update.
      std::lock_guard lock(mu);
      ++calls[op];
      ++totalCalls;
      if (auto it = hooks.find(op); it != hooks.end()) {
        // The hook is taken out before it runs, so a hook that calls the same operation does not
        // start itself again. Such a nested call is counted like others and would use up a fault
        // armed for `op`.
        hook = std::move(it->second);
        hooks.erase(it);
      }
    }
    if (hook) hook();
    // The fault is looked up after the hook, so a hook can still arm one for the very call it
    // precedes. The lock is released again on return; operations must therefore look up their
    // records after their own lock, not rely on anything seen earlier.
    std::lock_guard lock(mu);
    if (auto it = failures.find(op); it != failures.end()) {
      Error e = Error::Plain(it->second);
      failures.erase(it);
      return e;
    }
    return std::nullopt;
  }

  // Brings both period indexes in line with the period's user and goal activities.
  void IndexPeriod(const models::Period& p) {
    periodUserIdx.Set(p.ID, {p.UserID});
    std::vector<std::string> activityIds;
    if (p.Goals) {
      // Several goals may name the same activity, and FakeIndex::Set needs distinct values. Goals
      // for A1, A2, A1 give the list A1, A2, so the period shows up once under A1.
      for (const auto& g : *p.Goals) {
        if (std::find(activityIds.begin(), activityIds.end(), g.ActivityID) == activityIds.end()) {
          activityIds.push_back(g.ActivityID);
        }
      }
    }
    // With no goals the list is empty, which takes the period out of the activity index while it
    // stays in the user index.
    periodActivityIdx.Set(p.ID, activityIds);
  }

  // The records of `map` named by `ids`, skipping IDs without a record.
  template <class T>
  static std::vector<T> Pick(const std::map<std::string, T>& map, const std::vector<std::string>& ids) {
    // The result follows the order of `ids`, not the key order of the map, so index order reaches
    // the caller.
    std::vector<T> out;
    for (const auto& id : ids) {
      if (auto it = map.find(id); it != map.end()) out.push_back(it->second);
    }
    return out;
  }

  // Copies the records out in ascending ID order, the order of std::map, whatever the order of
  // saving was.
  template <class T>
  static std::vector<T> All(const std::map<std::string, T>& map) {
    std::vector<T> out;
    for (const auto& [id, record] : map) out.push_back(record);
    return out;
  }
};

namespace {

using State = FakeDatabase::State;

class FakeUsers : public repositories::UserRepository {
 public:
  explicit FakeUsers(std::shared_ptr<State> s) : s_(std::move(s)) {}

  Result<models::User> FindID(std::string_view id) override {
    if (auto e = s_->Enter("Users.FindID")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    auto it = s_->users.find(std::string(id));
    if (it == s_->users.end()) return twerrors::Fail(twerrors::NotFound("User"));
    return it->second;
  }
  Result<std::vector<models::User>> List() override {
    if (auto e = s_->Enter("Users.List")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    return State::All(s_->users);
  }
  Status Remove(const models::User& user) override {
    if (auto e = s_->Enter("Users.Remove")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    s_->users.erase(user.ID);
    return {};
  }
  Status Save(const models::User& user) override {
    if (auto e = s_->Enter("Users.Save")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    s_->users[user.ID] = user;
    return {};
  }
  Result<bool> SaveIfAbsent(const models::User& user) override {
    if (auto e = s_->Enter("Users.SaveIfAbsent")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    return s_->users.emplace(user.ID, user).second;
  }

 private:
  std::shared_ptr<State> s_;
};

class FakeSessions : public repositories::UserSessionRepository {
 public:
  explicit FakeSessions(std::shared_ptr<State> s) : s_(std::move(s)) {}

  Result<models::UserSession> FindID(std::string_view id) override {
    if (auto e = s_->Enter("UserSessions.FindID")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    auto it = s_->sessions.find(std::string(id));
    if (it == s_->sessions.end()) return twerrors::Fail(twerrors::NotFound("Session"));
    return it->second;
  }
  Result<std::vector<models::UserSession>> List() override {
    if (auto e = s_->Enter("UserSessions.List")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    return State::All(s_->sessions);
  }
  Result<std::vector<models::UserSession>> ListUser(const models::User& user) override {
    if (auto e = s_->Enter("UserSessions.ListUser")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    return State::Pick(s_->sessions, s_->sessionUserIdx.Get(user.ID));
  }
  Status Remove(const models::UserSession& session) override {
    if (auto e = s_->Enter("UserSessions.Remove")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    s_->sessions.erase(session.ID);
    s_->sessionUserIdx.Set(session.ID, {});
    return {};
  }
  Status RemoveUser(const models::User& user) override {
    if (auto e = s_->Enter("UserSessions.RemoveUser")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    for (const auto& id : s_->sessionUserIdx.Get(user.ID)) {
      s_->sessions.erase(id);
      s_->sessionUserIdx.Set(id, {});
    }
    return {};
  }
  Status Save(const models::UserSession& session) override {
    if (auto e = s_->Enter("UserSessions.Save")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    s_->sessions[session.ID] = session;
    s_->sessionUserIdx.Set(session.ID, {session.UserID});
    return {};
  }
  Status Create(const models::UserSession& session, std::size_t keep, std::optional<models::Stamp> stamp) override {
    if (auto e = s_->Enter("UserSessions.Create")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    s_->sessions[session.ID] = session;
    if (stamp) s_->sessionEpochs[session.ID] = *stamp;
    s_->sessionUserIdx.Set(session.ID, {session.UserID});
    const std::vector<std::string> held = s_->sessionUserIdx.Get(session.UserID);
    for (std::size_t i = 0; i + std::max<std::size_t>(keep, 1) < held.size(); ++i) {
      s_->sessions.erase(held[i]);
      s_->sessionUserIdx.Set(held[i], {});
    }
    return {};
  }
  Result<bool> SaveIfPresent(const models::UserSession& session) override {
    if (auto e = s_->Enter("UserSessions.SaveIfPresent")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    auto it = s_->sessions.find(session.ID);
    if (it == s_->sessions.end()) return false;
    it->second = session;
    s_->sessionUserIdx.Set(session.ID, {session.UserID});
    return true;
  }
  Result<SweepStep> RemoveExpired(const chrono::Time& now, std::string_view after,
                                  std::size_t limit) override {
    if (auto e = s_->Enter("UserSessions.RemoveExpired")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    SweepStep step;
    if (limit == 0) return step;
    auto it = after.empty() ? s_->sessions.begin() : s_->sessions.upper_bound(std::string(after));
    for (std::size_t looked = 0; it != s_->sessions.end() && looked < limit; ++looked) {
      const std::string id = it->first;
      if (looked + 1 == limit) step.next = id;
      if (it->second.IsLive(now)) {
        ++it;
        continue;
      }
      s_->sessionUserIdx.Set(id, {});
      it = s_->sessions.erase(it);
      ++step.removed;
    }
    return step;
  }

 private:
  std::shared_ptr<State> s_;
};

class FakeActivities : public repositories::ActivityRepository {
 public:
  explicit FakeActivities(std::shared_ptr<State> s) : s_(std::move(s)) {}

  Result<models::Activity> FindID(std::string_view id) override {
    if (auto e = s_->Enter("Activities.FindID")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    auto it = s_->activities.find(std::string(id));
    if (it == s_->activities.end()) return twerrors::Fail(twerrors::NotFound("Activity"));
    return it->second;
  }
  // Keeps no idempotency keys (the fake database has none).
  Status Insert(const models::Activity& activity, const repositories::Receipt*) override {
    if (auto e = s_->Enter("Activities.Insert")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    s_->activities[activity.ID] = activity;
    s_->activityUserIdx.Set(activity.ID, {activity.UserID});
    return {};
  }
  Result<std::vector<models::Activity>> List() override {
    if (auto e = s_->Enter("Activities.List")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    return State::All(s_->activities);
  }
  Result<std::vector<models::Activity>> ListUser(const models::User& user) override {
    if (auto e = s_->Enter("Activities.ListUser")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    return State::Pick(s_->activities, s_->activityUserIdx.Get(user.ID));
  }
  Status Remove(const models::Activity& activity) override {
    if (auto e = s_->Enter("Activities.Remove")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    s_->activities.erase(activity.ID);
    s_->activityUserIdx.Set(activity.ID, {});
    return {};
  }
  Status RemoveUnused(const models::Activity& activity, const repositories::Condition* condition,
                      const repositories::Receipt*) override {
    if (auto e = s_->Enter("Activities.RemoveUnused")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    std::string owner = activity.UserID;
    if (auto it = s_->activities.find(activity.ID); it != s_->activities.end()) {
      owner = it->second.UserID;
      TW_TRY(repositories::CheckCondition(condition, it->second));
    }
    for (const auto& p : State::Pick(s_->periods, s_->periodActivityIdx.Get(activity.ID))) {
      if (p.UserID == owner) {
        return twerrors::Fail(twerrors::PreconditionFailed("You cannot delete an activity that's in use."));
      }
    }
    s_->activities.erase(activity.ID);
    s_->activityUserIdx.Set(activity.ID, {});
    return {};
  }
  Result<models::Activity> Update(const models::Activity& activity,
                                  const std::vector<models::ActivityUpdate>& updates,
                                  const repositories::Condition* condition, const repositories::Receipt*) override {
    if (auto e = s_->Enter("Activities.Update")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    auto it = s_->activities.find(activity.ID);
    if (it == s_->activities.end()) return twerrors::Fail(twerrors::NotFound("Activity"));
    TW_TRY(repositories::CheckCondition(condition, it->second));
    models::Activity next = it->second;
    auto applied = next.ApplyUpdates(updates);
    if (!applied) return twerrors::Fail(applied.error());
    const bool changed = *applied;
    if (changed) it->second = next;
    return next;
  }

 private:
  std::shared_ptr<State> s_;
};

// What a period change reads, under the lock its update holds.
class FakeReads final : public repositories::Reads {
 public:
  // Keeps a plain reference, which is enough because Update creates the object on its stack and
  // uses it only during the change.
  explicit FakeReads(State& s) : s_(s) {}
  // Neither locks nor calls Enter: the lock is held by Update, and these reads are not counted and
  // cannot be hit by hooks or faults for "Activities.FindID".
  Result<models::Activity> FindActivity(std::string_view id) override {
    auto it = s_.activities.find(std::string(id));
    if (it == s_.activities.end()) return twerrors::Fail(twerrors::NotFound("Activity"));
    return it->second;
  }

 private:
  State& s_;
};

class FakePeriods : public repositories::PeriodRepository {
 public:
  explicit FakePeriods(std::shared_ptr<State> s) : s_(std::move(s)) {}
  using repositories::PeriodRepository::Update;

  Result<models::Period> FindID(std::string_view id) override {
    if (auto e = s_->Enter("Periods.FindID")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    auto it = s_->periods.find(std::string(id));
    if (it == s_->periods.end()) return twerrors::Fail(twerrors::NotFound("Period"));
    return it->second;
  }
  Status Insert(const models::Period& period, const repositories::Receipt*) override {
    if (auto e = s_->Enter("Periods.Insert")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    Store(period);
    return {};
  }
  Result<std::vector<models::Period>> List() override {
    if (auto e = s_->Enter("Periods.List")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    return State::All(s_->periods);
  }
  Result<std::vector<models::Period>> ListActivity(const models::Activity& activity) override {
    if (auto e = s_->Enter("Periods.ListActivity")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    return State::Pick(s_->periods, s_->periodActivityIdx.Get(activity.ID));
  }
  Result<std::vector<models::Period>> ListUser(const models::User& user) override {
    if (auto e = s_->Enter("Periods.ListUser")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    return State::Pick(s_->periods, s_->periodUserIdx.Get(user.ID));
  }
  Status Remove(const models::Period& period) override {
    if (auto e = s_->Enter("Periods.Remove")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    s_->periods.erase(period.ID);
    s_->periodUserIdx.Set(period.ID, {});
    s_->periodActivityIdx.Set(period.ID, {});
    return {};
  }
  Result<models::Period> RemoveChecked(std::string_view id, const repositories::Condition* condition,
                                       const repositories::Receipt*) override {
    if (auto e = s_->Enter("Periods.Remove")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    auto it = s_->periods.find(std::string(id));
    if (it == s_->periods.end()) return twerrors::Fail(twerrors::NotFound("Period"));
    TW_TRY(repositories::CheckCondition(condition, it->second));
    models::Period was = it->second;
    s_->periods.erase(it);
    s_->periodUserIdx.Set(was.ID, {});
    s_->periodActivityIdx.Set(was.ID, {});
    return was;
  }
  Result<models::Period> Update(std::string_view id, const repositories::PeriodChange& change,
                                const repositories::Condition* condition, const repositories::Receipt*) override {
    if (auto e = s_->Enter("Periods.Update")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    auto it = s_->periods.find(std::string(id));
    if (it == s_->periods.end()) return twerrors::Fail(twerrors::NotFound("Period"));
    TW_TRY(repositories::CheckCondition(condition, it->second));
    models::Period next = it->second;
    FakeReads reads(*s_);
    auto changed = change(next, reads);
    if (!changed) return twerrors::Fail(changed.error());
    if (!*changed) return next;
    if (next.ID != id) return twerrors::Fault("period: the change gave the period another ID");
    Store(next);
    return next;
  }

 private:
  // Stores the period (never its ShouldReScore) and re-indexes it; the lock is held.
  void Store(const models::Period& period) {
    models::Period stored = period;
    stored.ShouldReScore = false;
    s_->periods[stored.ID] = stored;
    s_->IndexPeriod(stored);
  }

  std::shared_ptr<State> s_;
};

class FakeTokens : public repositories::TokenRepository {
 public:
  explicit FakeTokens(std::shared_ptr<State> s) : s_(std::move(s)) {}

  Result<models::Token> FindID(std::string_view id) override {
    if (auto e = s_->Enter("Tokens.FindID")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    auto it = s_->tokens.find(std::string(id));
    if (it == s_->tokens.end()) return twerrors::Fail(twerrors::NotFound("Token"));
    return it->second;
  }
  Result<models::Token> FindHash(std::string_view hash) override {
    if (auto e = s_->Enter("Tokens.FindHash")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    for (const auto& [id, token] : s_->tokens) {
      if (token.Hash == hash) return token;
    }
    return twerrors::Fail(twerrors::NotFound("Token"));
  }
  Result<std::vector<models::Token>> List() override {
    if (auto e = s_->Enter("Tokens.List")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    return State::All(s_->tokens);
  }
  Result<std::vector<models::Token>> ListUser(const models::User& user) override {
    if (auto e = s_->Enter("Tokens.ListUser")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    return State::Pick(s_->tokens, s_->tokenUserIdx.Get(user.ID));
  }
  Status Save(const models::Token& token) override {
    if (auto e = s_->Enter("Tokens.Save")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    for (const auto& [id, other] : s_->tokens) {
      if (id != token.ID && other.Hash == token.Hash) return twerrors::Fail(twerrors::New(409, "Token already exists"));
    }
    s_->tokens[token.ID] = token;
    s_->tokenUserIdx.Set(token.ID, {token.UserID});
    return {};
  }
  Result<bool> Create(const models::Token& token, std::size_t most, std::optional<models::Stamp> stamp) override {
    if (auto e = s_->Enter("Tokens.Create")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    if (s_->tokenUserIdx.Get(token.UserID).size() >= most) return false;
    TW_TRY(Save(token));
    if (stamp) s_->tokenEpochs[token.ID] = *stamp;
    return true;
  }
  Status Remove(const models::Token& token) override {
    if (auto e = s_->Enter("Tokens.Remove")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    s_->tokens.erase(token.ID);
    s_->tokenUserIdx.Set(token.ID, {});
    return {};
  }
  Result<bool> SaveLastUsed(std::string_view id, const chrono::Time& when) override {
    if (auto e = s_->Enter("Tokens.SaveLastUsed")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    auto it = s_->tokens.find(std::string(id));
    if (it == s_->tokens.end() || !it->second.LastUsed.Before(when)) return false;
    it->second.LastUsed = when;
    return true;
  }

 private:
  std::shared_ptr<State> s_;
};

// All or nothing under the one lock: activities, then periods.
class FakeImports final : public repositories::ImportRepository {
 public:
  explicit FakeImports(std::shared_ptr<FakeDatabase::State> s) : s_(std::move(s)) {}

  Status InsertAll(const std::vector<models::Activity>& activities,
                   const std::vector<models::Period>& periods, const repositories::Receipt*) override {
    if (auto e = s_->Enter("Imports.InsertAll")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    for (const models::Activity& a : activities) {
      s_->activities[a.ID] = a;
      s_->activityUserIdx.Set(a.ID, {a.UserID});
    }
    for (const models::Period& p : periods) {
      models::Period stored = p;
      stored.ShouldReScore = false;
      s_->periods[stored.ID] = stored;
      s_->IndexPeriod(stored);
    }
    return {};
  }

 private:
  std::shared_ptr<FakeDatabase::State> s_;
};

// Account state and whole-account changes, under the one lock.
class FakeAccounts final : public repositories::AccountRepository {
 public:
  explicit FakeAccounts(std::shared_ptr<State> s) : s_(std::move(s)) {}

  Result<repositories::Standing> FindStanding(std::string_view user_id, repositories::Credential kind,
                                              std::string_view id) override {
    if (auto e = s_->Enter("Accounts.FindStanding")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    repositories::Standing out;
    out.state = stateOf(user_id);
    const auto& epochs = kind == repositories::Credential::kSession ? s_->sessionEpochs : s_->tokenEpochs;
    if (auto it = epochs.find(std::string(id)); it != epochs.end()) out.stamp = it->second;
    return out;
  }
  Result<std::optional<models::AccountState>> FindState(std::string_view user_id) override {
    if (auto e = s_->Enter("Accounts.FindState")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    return stateOf(user_id);
  }
  Result<bool> Register(const models::User& user, const models::AccountState& state) override {
    if (auto e = s_->Enter("Accounts.Register")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    if (!s_->users.emplace(user.ID, user).second) return false;
    s_->states[user.ID] = state;
    return true;
  }
  Result<std::size_t> Apply(const repositories::AccountChange& change) override {
    if (auto e = s_->Enter("Accounts.Apply")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    if (!s_->users.contains(change.UserID)) return twerrors::Fail(twerrors::NotFound("User"));
    if (change.User) s_->users[change.UserID] = *change.User;
    auto [it, made] = s_->states.try_emplace(change.UserID, models::AccountState{.Epoch = change.AdoptEpoch, .Adopted = true});
    if (change.Disabled) it->second.Disabled = *change.Disabled;
    std::size_t ended = 0;
    if (change.EndSessions) {
      for (const std::string& id : s_->sessionUserIdx.Get(change.UserID)) {
        if (id == change.KeepSession) continue;
        endSession(id);
        ++ended;
      }
    }
    if (change.NewSession) {
      s_->sessions[change.NewSession->ID] = *change.NewSession;
      s_->sessionUserIdx.Set(change.NewSession->ID, {change.UserID});
      s_->sessionEpochs[change.NewSession->ID] = {.Epoch = it->second.Epoch, .Created = change.Created};
    }
    if (change.EndTokens) endTokens(change.UserID);
    return ended;
  }
  Result<bool> Remove(std::string_view user_id) override {
    if (auto e = s_->Enter("Accounts.Remove")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    const std::string id(user_id);
    if (!s_->users.erase(id)) return false;
    s_->states.erase(id);
    for (const std::string& s : s_->sessionUserIdx.Get(id)) endSession(s);
    endTokens(id);
    for (const std::string& a : s_->activityUserIdx.Get(id)) {
      s_->activities.erase(a);
      s_->activityUserIdx.Set(a, {});
    }
    for (const std::string& p : s_->periodUserIdx.Get(id)) {
      s_->periods.erase(p);
      s_->periodUserIdx.Set(p, {});
      s_->periodActivityIdx.Set(p, {});
    }
    return true;
  }
  Status SaveInvite(const models::Invite& invite) override {
    if (auto e = s_->Enter("Accounts.SaveInvite")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    s_->invites[invite.Hash] = invite.Expires;
    return {};
  }
  Result<bool> InviteUsable(std::string_view hash, std::int64_t now) override {
    if (auto e = s_->Enter("Accounts.InviteUsable")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    return usable(hash, now);
  }
  Result<std::size_t> RemoveExpiredInvites(std::int64_t now) override {
    if (auto e = s_->Enter("Accounts.RemoveExpiredInvites")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    return std::erase_if(s_->invites,
                         [&](const auto& invite) { return !models::Invite{.Expires = invite.second}.UsableAt(now); });
  }
  Result<repositories::Invited> RegisterInvited(const models::User& user, const models::AccountState& state,
                                                std::string_view hash, std::int64_t now) override {
    if (auto e = s_->Enter("Accounts.RegisterInvited")) return twerrors::Fail(*e);
    std::lock_guard lock(s_->mu);
    if (!usable(hash, now)) return repositories::Invited::kNoInvite;
    if (!s_->users.emplace(user.ID, user).second) return repositories::Invited::kTaken;
    s_->states[user.ID] = state;
    s_->invites.erase(std::string(hash));
    return repositories::Invited::kSaved;
  }

 private:
  // REQUIRES: s_->mu held.
  bool usable(std::string_view hash, std::int64_t now) const {
    auto it = s_->invites.find(std::string(hash));
    return it != s_->invites.end() && models::Invite{.Expires = it->second}.UsableAt(now);
  }
  // REQUIRES: the lock held, in each.
  std::optional<models::AccountState> stateOf(std::string_view user_id) const {
    auto it = s_->states.find(std::string(user_id));
    return it == s_->states.end() ? std::nullopt : std::optional<models::AccountState>(it->second);
  }
  void endSession(const std::string& id) {
    s_->sessions.erase(id);
    s_->sessionEpochs.erase(id);
    s_->sessionUserIdx.Set(id, {});
  }
  void endTokens(const std::string& user_id) {
    for (const std::string& t : s_->tokenUserIdx.Get(user_id)) {
      s_->tokens.erase(t);
      s_->tokenEpochs.erase(t);
      s_->tokenUserIdx.Set(t, {});
    }
  }

  std::shared_ptr<State> s_;
};

}  // namespace

FakeDatabase::FakeDatabase()
    : state_(std::make_shared<State>()),
      users_(std::make_unique<FakeUsers>(state_)),
      sessions_(std::make_unique<FakeSessions>(state_)),
      activities_(std::make_unique<FakeActivities>(state_)),
      periods_(std::make_unique<FakePeriods>(state_)),
      tokens_(std::make_unique<FakeTokens>(state_)),
      imports_(std::make_unique<FakeImports>(state_)),
      accounts_(std::make_unique<FakeAccounts>(state_)) {}

FakeDatabase::~FakeDatabase() = default;

repositories::ActivityRepository& FakeDatabase::Activities() { return *activities_; }
repositories::PeriodRepository& FakeDatabase::Periods() { return *periods_; }
repositories::UserSessionRepository& FakeDatabase::UserSessions() { return *sessions_; }
repositories::UserRepository& FakeDatabase::Users() { return *users_; }
repositories::TokenRepository& FakeDatabase::Tokens() { return *tokens_; }
repositories::ImportRepository& FakeDatabase::Imports() { return *imports_; }
repositories::AccountRepository& FakeDatabase::Accounts() { return *accounts_; }

// Arming the same operation again replaces the earlier text. The name is not checked, so a fault
// for a misspelled operation just stays armed.
void FakeDatabase::FailNext(const std::string& op, std::string text) {
  std::lock_guard lock(state_->mu);
  state_->failures[op] = std::move(text);
}

// Replaces a hook already staged for `op`. An empty function is removed by the next call without
// running.
void FakeDatabase::BeforeNext(const std::string& op, std::function<void()> fn) {
  std::lock_guard lock(state_->mu);
  state_->hooks[op] = std::move(fn);
}

int FakeDatabase::Calls(const std::string& op) const {
  std::lock_guard lock(state_->mu);
  // Uses find so that asking about an operation that was not called adds no entry.
  auto it = state_->calls.find(op);
  return it == state_->calls.end() ? 0 : it->second;
}

int FakeDatabase::Calls() const {
  std::lock_guard lock(state_->mu);
  return state_->totalCalls;
}

// Clears the counts only; armed faults and staged hooks stay in place.
void FakeDatabase::ResetCalls() {
  std::lock_guard lock(state_->mu);
  state_->calls.clear();
  state_->totalCalls = 0;
}

}  // namespace tidewren::testing
