// The stored form of an idempotency key's record (the user and the key are its ID, not in it).
#pragma once

#include <string>
#include <string_view>

#include "models/idempotency.h"
#include "twerrors/twerrors.h"

namespace tidewren::recordcodec {

// A version byte (1), the digest (32 bytes), Created and Expires (8 bytes each, two's
// complement, most significant first), the status (2 bytes), the content type's length (2
// bytes) and the content type, then the body to the end.
std::string EncodeIdempotencyKey(const models::IdempotencyKey& key);
// Fills all but UserID and Key.
twerrors::Status DecodeIdempotencyKey(std::string_view data, models::IdempotencyKey& key);
// Expires alone, for sweeping without decoding the answer.
twerrors::Result<std::int64_t> IdempotencyKeyExpires(std::string_view data);

}  // namespace tidewren::recordcodec
