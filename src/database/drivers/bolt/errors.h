// The driver's sentinel error and the names of its record buckets.
#pragma once

#include <optional>
#include <string_view>

#include "twerrors/twerrors.h"

namespace tidewren::bolt {

// Ends an update transaction in which nothing changed. Made once; recognised by identity
// (Error::SameAs), never by its text, and never given to a caller.
extern const twerrors::Error errUnchanged;

// Ends a write prepared outside the writer whose reads no longer hold: what it read changed
// before it could commit. Recognised by identity; it is prepared again, never given to a caller.
extern const twerrors::Error errConflict;

// True when two reads of a value give the same bytes (or both nothing). A view that a live
// snapshot holds at the very address a later read gives is the same stored page, unchanged.
inline bool SameBytes(const std::optional<std::string_view>& a, const std::optional<std::string_view>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->size() != b->size()) return false;
  return a->data() == b->data() || *a == *b;
}

inline constexpr std::string_view kUserBucket = "User";
inline constexpr std::string_view kUserSessionBucket = "UserSession";
inline constexpr std::string_view kActivityBucket = "Activity";
inline constexpr std::string_view kPeriodBucket = "Period";
// Account state beside the specified records: user ID -> state; session or token ID -> the
// account epoch it was made under.
inline constexpr std::string_view kAccountBucket = "Account";
inline constexpr std::string_view kSessionAccountBucket = "SessionAccount";
inline constexpr std::string_view kTokenAccountBucket = "TokenAccount";
// Invites to register: the SHA-256 of a code -> its expiry.
inline constexpr std::string_view kInviteBucket = "Invite";
// Idempotency keys, a user's in order of creation: in "IdempotencyOrder", user ID, a zero
// byte, Created (8 bytes, most significant first) and the key -> the stored answer
// (recordcodec); in "Idempotency", user ID, a zero byte and the key -> Created (8 bytes).
// The records of one user's keys made together lie side by side, and the lookup entries are
// small: a batch of keyed writes touches few pages.
inline constexpr std::string_view kIdempotencyBucket = "Idempotency";
inline constexpr std::string_view kIdempotencyOrderBucket = "IdempotencyOrder";

}  // namespace tidewren::bolt
