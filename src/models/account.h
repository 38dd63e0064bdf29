// The state an account keeps beside its User record: the epoch its sessions and tokens are
// made under, and whether it is disabled.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tidewren::models {

struct AccountState {
  // Random, made with the state; every session and token made for the account carries it, so
  // that one made for an earlier account of the same name is never honoured.
  std::uint64_t Epoch = 0;
  // The state was made for an account older than account state: its sessions and tokens that
  // carry no epoch are its own.
  bool Adopted = false;
  // A disabled account cannot log in or use a token; its data stays.
  bool Disabled = false;
  // When the account was registered (seconds since 1970); 0: not known (made before this
  // was kept, or adopted).
  std::int64_t Created = 0;

  bool operator==(const AccountState&) const = default;
};

// What a session or token carries of the account it was made for: the account's epoch then,
// and when it was made (seconds since 1970).
struct Stamp {
  std::uint64_t Epoch = 0;
  std::int64_t Created = 0;

  bool operator==(const Stamp&) const = default;
};

// Whether a session or token carrying `stamp` (none: made before epochs were kept) belongs to
// the account whose state is `state` (none: an account older than account state).
inline bool Honours(const std::optional<AccountState>& state, const std::optional<Stamp>& stamp) {
  if (!state) return !stamp;
  return stamp ? stamp->Epoch == state->Epoch : state->Adopted;
}

// A fresh epoch from the system's random source.
std::uint64_t NewEpoch();

// The handle a session is shown under: the first 16 hex digits of the SHA-256 of its ID.
// Stable for the session's life, and no way back to the ID.
std::string SessionHandle(std::string_view session_id);

}  // namespace tidewren::models
