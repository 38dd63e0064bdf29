// The standing of a credential's account.
#include "services/account_standing.h"

#include "twerrors/try.h"

namespace tidewren::services {

twerrors::TWErrorRef AccountDisabledError() { return twerrors::New(403, "Account disabled"); }

twerrors::Status CheckStanding(database::Database& db, std::string_view user_id, repositories::Credential kind,
                               std::string_view id) {
  TW_ASSIGN(const repositories::Standing standing, db.Accounts().FindStanding(user_id, kind, id));
  if (!models::Honours(standing.state, standing.stamp)) return twerrors::Fail(twerrors::Unauthorized());
  if (standing.state && standing.state->Disabled) return twerrors::Fail(AccountDisabledError());
  return {};
}

twerrors::Result<std::optional<models::Stamp>> StampFor(database::Database& db, std::string_view user_id,
                                                        const chrono::Time& now) {
  TW_ASSIGN(const std::optional<models::AccountState> state, db.Accounts().FindState(user_id));
  if (!state) return std::optional<models::Stamp>();
  if (state->Disabled) return twerrors::Fail(AccountDisabledError());
  return std::optional<models::Stamp>(models::Stamp{.Epoch = state->Epoch, .Created = now.Unix()});
}

}  // namespace tidewren::services
