// Whether a session or token may act for its account, and the stamp new ones are made with.
#pragma once

#include <optional>
#include <string_view>

#include "chrono/time.h"
#include "database/database.h"
#include "models/account.h"
#include "twerrors/twerrors.h"

namespace tidewren::services {

// 403 "Account disabled".
twerrors::TWErrorRef AccountDisabledError();

// Ok when the credential `id` of `kind` is honoured for the account `user_id`: 401
// "Unauthorized" when it was made for another account of the name (models::Honours), 403
// "Account disabled" when the account is disabled; a store fault passes on.
[[nodiscard]] twerrors::Status CheckStanding(database::Database& db, std::string_view user_id,
                                             repositories::Credential kind, std::string_view id);

// The stamp a credential made now for `user_id` carries: none for an account without state;
// 403 "Account disabled" for a disabled one.
[[nodiscard]] twerrors::Result<std::optional<models::Stamp>> StampFor(database::Database& db, std::string_view user_id,
                                                                      const chrono::Time& now);

}  // namespace tidewren::services
