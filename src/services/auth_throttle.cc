#include "services/auth_throttle.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <utility>

namespace tidewren::services {

namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::size_t kShards = 32;
// Attempts of one key that may run at once, however few its limit allows to fail: a burst
// of honest logins passes, a burst of guesses is cut at this size.
constexpr std::uint32_t kBurst = 64;
// Text that is no IP address (a proxy's odd forwarded value) counts as at most this much.
constexpr std::size_t kMaxRawAddress = 64;

nanoseconds steadyNow() { return std::chrono::steady_clock::now().time_since_epoch(); }

// The pair key: the address key and a digest of the name, so a long name costs no memory.
std::string pairKey(const std::string& address, std::string_view name) {
  char digest[17];
  std::snprintf(digest, sizeof digest, "%016zx", std::hash<std::string_view>{}(name));
  return address + '\n' + digest;
}

}  // namespace

// The keys of one kind with their counts, spread over shards by key.
class LoginThrottle::Table {
 public:
  Table(std::uint32_t limit, nanoseconds window, std::size_t max_keys)
      : limit_(limit),
        burst_(std::max(limit, kBurst)),
        window_(window),
        per_shard_(std::max<std::size_t>(1, max_keys / kShards)) {}

  // Lets one attempt under `key` go ahead at `now` (nullopt), or gives how long to wait.
  std::optional<nanoseconds> Admit(const std::string& key, nanoseconds now) {
    Shard& s = shardOf(key);
    std::lock_guard lock(s.mu);
    Entry& e = s.touch(key, per_shard_);
    if (e.failures > 0 && now >= e.window_start + window_) e.failures = 0;  // its window is over
    if (now < e.blocked_until) return e.blocked_until - now;
    if (e.in_flight >= burst_) return seconds(1);
    // Once the key has failed, attempts beyond the limit go one at a time.
    if (e.failures > 0 && e.in_flight > 0 && e.failures + e.in_flight >= limit_) return seconds(1);
    ++e.in_flight;
    return std::nullopt;
  }

  // Ends one attempt admitted under `key`.
  void Report(const std::string& key, Outcome outcome, nanoseconds now) {
    Shard& s = shardOf(key);
    std::lock_guard lock(s.mu);
    auto it = s.entries.find(key);
    if (it == s.entries.end()) return;  // dropped meanwhile to make room
    Entry& e = it->second;
    if (e.in_flight > 0) --e.in_flight;
    if (outcome == Outcome::kFailed) {
      if (e.failures == 0 || now >= e.window_start + window_) {
        e.window_start = now;
        e.failures = 0;
      }
      ++e.failures;
      if (e.failures >= limit_) {
        const std::uint32_t doublings = std::min<std::uint32_t>(e.failures - limit_, 30);
        const nanoseconds delay = std::min<nanoseconds>(seconds(std::int64_t{1} << doublings), window_);
        e.blocked_until = std::max(e.blocked_until, now + delay);
      }
    } else if (outcome == Outcome::kSucceeded) {
      e.failures = 0;
      e.blocked_until = nanoseconds::zero();
    }
    if (e.in_flight == 0 && e.failures == 0 && now >= e.blocked_until) s.erase(it);
  }

 private:
  struct Entry {
    std::uint32_t failures = 0;  // in the window that began at window_start
    std::uint32_t in_flight = 0;
    nanoseconds window_start{};
    nanoseconds blocked_until{};
    std::list<const std::string*>::iterator used;  // its place in Shard::lru
  };
  struct Shard {
    std::mutex mu;  // guards entries and lru
    std::unordered_map<std::string, Entry> entries;
    std::list<const std::string*> lru;  // the entries' keys, most recently used first

    // The entry of `key`, made when missing (dropping the least recently used one when the
    // shard holds `most`), and marked as used now.
    Entry& touch(const std::string& key, std::size_t most) {
      auto it = entries.find(key);
      if (it == entries.end()) {
        if (entries.size() >= most) erase(entries.find(*lru.back()));
        it = entries.emplace(key, Entry{}).first;
        lru.push_front(&it->first);
        it->second.used = lru.begin();
      } else {
        lru.splice(lru.begin(), lru, it->second.used);
      }
      return it->second;
    }
    void erase(std::unordered_map<std::string, Entry>::iterator it) {
      lru.erase(it->second.used);
      entries.erase(it);
    }
  };

  Shard& shardOf(const std::string& key) { return shards_[std::hash<std::string>{}(key) % kShards]; }

  const std::uint32_t limit_;
  const std::uint32_t burst_;  // the most attempts of one key at once
  const nanoseconds window_;
  const std::size_t per_shard_;
  std::array<Shard, kShards> shards_;
};

LoginThrottle::LoginThrottle(ThrottleLimits limits, Clock clock)
    : limits_(limits),
      clock_(clock ? std::move(clock) : Clock(steadyNow)),
      pairs_(std::make_unique<Table>(limits.per_pair, limits.window, limits.max_pairs)),
      addresses_(std::make_unique<Table>(limits.per_address, limits.window, limits.max_addresses)) {}

LoginThrottle::~LoginThrottle() = default;

std::string LoginThrottle::AddressKey(std::string_view address) {
  const std::string text(address.substr(0, kMaxRawAddress));
  char out[INET6_ADDRSTRLEN];
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return ::inet_ntop(AF_INET, &v4, out, sizeof out);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return text;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::copy_n(v6.s6_addr + 12, 4, reinterpret_cast<unsigned char*>(&v4));
    return ::inet_ntop(AF_INET, &v4, out, sizeof out);
  }
  std::fill(v6.s6_addr + 8, v6.s6_addr + 16, 0);
  return std::string(::inet_ntop(AF_INET6, &v6, out, sizeof out)) + "/64";
}

std::expected<LoginThrottle::Attempt, LoginThrottle::Refusal> LoginThrottle::Admit(std::string_view address,
                                                                                   std::string_view name) {
  auto refuse = [](nanoseconds wait) {
    const auto whole = std::chrono::ceil<seconds>(wait);
    return std::unexpected(Refusal{std::max(whole, seconds(1))});
  };
  const nanoseconds now = clock_();
  const std::string key = AddressKey(address);
  std::string pair = limits_.per_pair ? pairKey(key, name) : std::string();
  std::string from = limits_.per_address ? key : std::string();
  if (!pair.empty()) {
    if (auto wait = pairs_->Admit(pair, now)) return refuse(*wait);
  }
  if (!from.empty()) {
    if (auto wait = addresses_->Admit(from, now)) {
      if (!pair.empty()) pairs_->Report(pair, Outcome::kNone, now);
      return refuse(*wait);
    }
  }
  return Attempt(this, std::move(pair), std::move(from));
}

void LoginThrottle::finish(const std::string& pair, const std::string& address, Outcome outcome) {
  const nanoseconds now = clock_();
  if (!pair.empty()) pairs_->Report(pair, outcome, now);
  // A success clears only its pair: the address keeps the failures of other names.
  if (!address.empty()) addresses_->Report(address, outcome == Outcome::kFailed ? outcome : Outcome::kNone, now);
}

LoginThrottle::Attempt::Attempt(Attempt&& other) noexcept
    : throttle_(std::exchange(other.throttle_, nullptr)),
      pair_(std::move(other.pair_)),
      address_(std::move(other.address_)) {}

LoginThrottle::Attempt::~Attempt() { report(Outcome::kNone); }

void LoginThrottle::Attempt::Failed() { report(Outcome::kFailed); }

void LoginThrottle::Attempt::Succeeded() { report(Outcome::kSucceeded); }

void LoginThrottle::Attempt::report(Outcome outcome) {
  if (!throttle_) return;
  std::exchange(throttle_, nullptr)->finish(pair_, address_, outcome);
}

}  // namespace tidewren::services
