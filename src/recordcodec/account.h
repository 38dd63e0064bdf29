// The stored forms of account state and of the epoch a session or token carries: fixed-size
// bytes, the epoch most significant byte first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "models/account.h"
#include "twerrors/twerrors.h"

namespace tidewren::recordcodec {

// The epoch (8 bytes), then one byte of flags: 1 adopted, 2 disabled.
std::string EncodeAccountState(const models::AccountState& state);
twerrors::Result<models::AccountState> DecodeAccountState(std::string_view data);

// The 8 bytes of an epoch.
std::string EncodeEpoch(std::uint64_t epoch);
twerrors::Result<std::uint64_t> DecodeEpoch(std::string_view data);

}  // namespace tidewren::recordcodec
