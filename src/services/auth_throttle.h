// Slowing down password guessing: failed logins counted per (client address, user name) and
// per client address, with growing delays once a limit is reached.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tidewren::services {

struct ThrottleLimits {
  // Failed logins within the window before the next attempt of the pair, or from the address,
  // is delayed; 0: no limit of that kind.
  std::uint32_t per_pair = 10;
  std::uint32_t per_address = 100;
  // A count starts with a key's first failure and lasts this long.
  std::chrono::nanoseconds window = std::chrono::minutes(15);
  // The most keys tracked of each kind; the least recently used go first.
  std::size_t max_pairs = 32768;
  std::size_t max_addresses = 8192;
};

// Failed logins counted per (client address, user name) and per client address, never per
// name alone (which would let anyone lock a user out). Once a key has `limit` failures in its
// window, each further failure delays the key's next attempt: 1 s, then 2, 4, 8 ... seconds,
// at most the window. Attempts of one key run in parallel up to the greater of its limit and
// 64, and once the key has failures, beyond its limit one at a time, so parallel guesses
// cannot pass the limit together. A success clears its pair. IPv6 addresses count by their
// /64 network.
// Thread contract: every member is safe from any thread; the keys are spread over shards of
// their own lock, so no lock is process-wide.
class LoginThrottle {
 public:
  // Monotonic time, as a duration since an arbitrary start (tests set it).
  using Clock = std::function<std::chrono::nanoseconds()>;

  class Attempt;
  // A refused attempt: how long the client should wait, in whole seconds (at least 1).
  struct Refusal {
    std::chrono::seconds retry_after;
  };

  explicit LoginThrottle(ThrottleLimits limits, Clock clock = nullptr);
  ~LoginThrottle();
  LoginThrottle(const LoginThrottle&) = delete;
  LoginThrottle& operator=(const LoginThrottle&) = delete;

  // Lets a login of `name` from `address` go ahead (until its attempt reports), or refuses it.
  // REQUIRES: the throttle outlives the attempt.
  [[nodiscard]] std::expected<Attempt, Refusal> Admit(std::string_view address, std::string_view name);

  // The key `address` counts under: the address itself, or for IPv6 its /64 network
  // (an IPv4-mapped address counts as IPv4).
  static std::string AddressKey(std::string_view address);

 private:
  class Table;
  enum class Outcome { kFailed, kSucceeded, kNone };
  // Ends an attempt: reports its outcome to the keys it was admitted under.
  void finish(const std::string& pair, const std::string& address, Outcome outcome);

  const ThrottleLimits limits_;
  const Clock clock_;
  const std::unique_ptr<Table> pairs_, addresses_;
};

// One admitted login. Reports its outcome once; one destroyed unreported counts as no attempt
// (e.g. it was refused for another reason before its password was checked). Move-only.
class LoginThrottle::Attempt {
 public:
  Attempt(Attempt&& other) noexcept;
  Attempt& operator=(Attempt&&) = delete;
  ~Attempt();

  // The password did not match (or the name has no user).
  void Failed();
  // The login succeeded: its pair starts afresh.
  void Succeeded();

 private:
  friend class LoginThrottle;
  Attempt(LoginThrottle* throttle, std::string pair, std::string address)
      : throttle_(throttle), pair_(std::move(pair)), address_(std::move(address)) {}
  void report(Outcome outcome);

  LoginThrottle* throttle_;  // null once reported
  std::string pair_, address_;  // the keys, empty when that kind has no limit
};

}  // namespace tidewren::services
