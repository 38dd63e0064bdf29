// What the host's operator does to accounts: create, set a password, invite, list.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "models/invite.h"
#include "services/auth.h"
#include "services/auth_state.h"
#include "twerrors/try.h"

namespace tidewren::services {

twerrors::Result<models::User> AuthService::Create(const std::string& name, const std::string& password) {
  State& s = *state_;
  TW_ASSIGN(const State::Admission admission, s.admit(true, std::nullopt));
  TW_ASSIGN(models::User user, s.checkRegister(name, password));
  TW_TRY(s.hashing.Call([&] {
    s.traceHash(kRegisterHashCost, "create");
    return user.SetPassword(password);
  }));
  return s.finishRegister(user, admission);
}

twerrors::Status AuthService::SetPassword(std::string_view name, const std::string& password) {
  State& s = *state_;
  TW_TRY(CheckNewPassword(password));
  // The name first: no bcrypt for an account that is not there.
  TW_ASSIGN(models::User user, s.db->Users().FindID(name));
  TW_TRY(s.hashing.Call([&] {
    s.traceHash(kRegisterHashCost, "new password");
    return user.SetPassword(password);
  }));
  return ResetPassword(name, user.Hash.value_or(std::string()));
}

twerrors::Result<std::string> AuthService::Invite(std::chrono::seconds valid) const {
  const State& s = *state_;
  std::string code = models::NewInviteCode();
  TW_TRY(s.db->Accounts().SaveInvite(models::Invite{
      .Hash = models::HashInviteCode(code),
      .Expires = s.clock().Unix() + valid.count(),
  }));
  return code;
}

twerrors::Result<std::vector<AccountSummary>> AuthService::ListAccounts() const {
  const State& s = *state_;
  TW_ASSIGN(std::vector<models::User> users, s.db->Users().List());
  std::sort(users.begin(), users.end(), [](const models::User& a, const models::User& b) { return a.Name < b.Name; });
  std::vector<AccountSummary> out;
  out.reserve(users.size());
  for (const models::User& user : users) {
    AccountSummary a{.name = user.Name};
    TW_ASSIGN(const std::optional<models::AccountState> state, s.db->Accounts().FindState(user.ID));
    if (state) {
      a.disabled = state->Disabled;
      if (state->Created != 0) a.created = chrono::Time(state->Created, 0);
    }
    TW_ASSIGN(const std::vector<models::Activity> activities, s.db->Activities().ListUser(user));
    TW_ASSIGN(const std::vector<std::string> periods, s.db->Periods().ListUserIDs(user));
    TW_ASSIGN(const std::vector<models::Token> tokens, s.db->Tokens().ListUser(user));
    TW_ASSIGN(const std::vector<SessionInfo> sessions, ListSessions(user, {}));
    a.activities = activities.size();
    a.periods = periods.size();
    a.tokens = tokens.size();
    a.sessions = sessions.size();
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace tidewren::services
