// The stored forms of account state and of the stamp a session or token carries: fixed-size
// bytes, integers most significant byte first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "models/account.h"
#include "twerrors/twerrors.h"

namespace tidewren::recordcodec {

// The epoch (8 bytes), then one byte of flags: 1 adopted, 2 disabled; then, when known, the
// creation time (8 bytes, two's complement).
std::string EncodeAccountState(const models::AccountState& state);
twerrors::Result<models::AccountState> DecodeAccountState(std::string_view data);

// A credential's stamp: the epoch (8 bytes), then Created (8 bytes, two's complement).
std::string EncodeStamp(const models::Stamp& stamp);
twerrors::Result<models::Stamp> DecodeStamp(std::string_view data);

// An invite's expiry (8 bytes, two's complement), kept under the digest of its code.
std::string EncodeInviteExpiry(std::int64_t expires);
twerrors::Result<std::int64_t> DecodeInviteExpiry(std::string_view data);

}  // namespace tidewren::recordcodec
