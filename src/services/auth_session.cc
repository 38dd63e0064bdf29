// What a session cookie's session comes to, and the writes that keep it in line.
#include <memory>
#include <utility>

#include "services/auth.h"
#include "services/account_standing.h"
#include "services/auth_state.h"

namespace tidewren::services {

SessionLookup AuthService::FindSession(std::string_view id) const {
  const State& state = *state_;
  SessionLookup out;
  auto found = state.db->UserSessions().FindID(id);
  if (!found) return out;
  out.session = std::make_shared<models::UserSession>(std::move(*found));
  out.step = SessionLookup::Step::kDrop;
  // The user first: an orphaned session goes whatever its expiry.
  auto user = state.db->Users().FindID(out.session->UserID);
  if (!user) return out;
  // A session of an earlier account of the name, or of a disabled account, goes too; one
  // whose standing cannot be read now stays stored.
  if (auto standing = CheckStanding(*state.db, user->ID, repositories::Credential::kSession, out.session->ID);
      !standing) {
    if (!standing.error().IsTW()) out.step = SessionLookup::Step::kUnknown;
    return out;
  }
  out.now = state.clock();
  if (out.now.After(out.session->Expires)) return out;
  out.user = std::make_shared<const models::User>(std::move(*user));
  constexpr std::int64_t kExtendBelowNanos = kExtendBelowSeconds * 1'000'000'000;
  out.step = out.session->Expires.Sub(out.now) < kExtendBelowNanos ? SessionLookup::Step::kExtend
                                                                   : SessionLookup::Step::kUse;
  return out;
}

void AuthService::Settle(SessionLookup& lookup) const {
  auto& sessions = state_->db->UserSessions();
  if (lookup.step == SessionLookup::Step::kDrop) {
    (void)sessions.Remove(*lookup.session);
    return;
  }
  if (lookup.step != SessionLookup::Step::kExtend) return;
  lookup.session->Expires = lookup.now.AddSeconds(kExtendedLifetimeSeconds);
  // Only a session that is still stored is extended, so a logout that removed it meanwhile
  // stays in force.
  (void)sessions.SaveIfPresent(*lookup.session);
}

}  // namespace tidewren::services
