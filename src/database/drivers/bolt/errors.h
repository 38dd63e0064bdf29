// The driver's sentinel error and the names of its record buckets.
#pragma once

#include <string_view>

#include "twerrors/twerrors.h"

namespace tidewren::bolt {

// Ends an update transaction in which nothing changed. Made once; recognised by identity
// (Error::SameAs), never by its text, and never given to a caller.
extern const twerrors::Error errUnchanged;

inline constexpr std::string_view kUserBucket = "User";
inline constexpr std::string_view kUserSessionBucket = "UserSession";
inline constexpr std::string_view kActivityBucket = "Activity";
inline constexpr std::string_view kPeriodBucket = "Period";

}  // namespace tidewren::bolt
