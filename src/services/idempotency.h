// Idempotency keys: whether a keyed write runs, is answered again from its stored answer, or is
// refused, and the receipt that stores its key in the same write as the change.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "chrono/time.h"
#include "database/database.h"
#include "models/idempotency.h"
#include "twerrors/twerrors.h"

namespace tidewren::services {

struct KeySettings {
  std::chrono::seconds ttl = std::chrono::hours(24);  // how long a key is replayed
  // The most keys a user holds, oldest dropped first; above 64, counted at every 8th keyed
  // write of the user, so that up to 7 more may stand between two counts.
  std::size_t per_user = 1000;
};

// Thread contract: shared by all requests; the set of keys running in this process is guarded
// by one mutex per shard (a key's shard by its hash), held only to look up, add or take away.
class IdempotencyService {
 public:
  IdempotencyService(std::shared_ptr<database::Database> db, KeySettings settings,
                     std::function<chrono::Time()> clock = nullptr);

  // A key claimed by one request of this process until the claim dies.
  class Claim;

  // What a keyed request comes to.
  struct Begun {
    enum class Kind {
      kRun,       // runs, storing `receipt` with its write
      kReplay,    // answered with `replay`, nothing runs
      kMismatch,  // the key is stored for another request: 422
      kRunning,   // a request with the key is running: 409
    } kind = Kind::kRun;
    models::IdempotentAnswer replay;
    std::shared_ptr<repositories::Receipt> receipt;
    std::shared_ptr<Claim> claim;
  };

  // The outcome for the user's request under `key` with the digest `digest`
  // (models::RequestDigest). 400 when the store keeps no keys.
  [[nodiscard]] twerrors::Result<Begun> Begin(std::string_view user_id, std::string_view key, std::string digest) const;

  // 422 "The Idempotency-Key was used for another request" and 409 "A request with this
  // Idempotency-Key is still running; try again later".
  static twerrors::TWErrorRef Mismatch();
  static twerrors::TWErrorRef Running();

 private:
  static constexpr std::size_t kShards = 64;
  struct shard {
    std::mutex mu;  // guards running
    std::unordered_set<std::string> running;
  };
  // The stored key as a Begun when it is live; none otherwise.
  twerrors::Result<std::optional<Begun>> stored(std::string_view user_id, std::string_view key,
                                                const std::string& digest, std::int64_t now) const;

  // Fixed at construction.
  const std::shared_ptr<database::Database> db_;
  const KeySettings settings_;
  const std::function<chrono::Time()> clock_;
  // The keys running in this process (user ID, zero byte, key).
  mutable std::array<shard, kShards> shards_;
  // Keyed writes so far, by a hash of their user: every kTrimEvery-th write of a user (or
  // oftener, for users that share a counter) counts the user's keys and removes the oldest
  // past the cap, so that the others need not walk them; every write does under a cap of at
  // most kTrimAlways, where the walk is short.
  static constexpr std::size_t kTrimCounters = 1024;
  static constexpr std::uint32_t kTrimEvery = 8;
  static constexpr std::size_t kTrimAlways = 64;
  mutable std::array<std::atomic<std::uint32_t>, kTrimCounters> writes_{};
};

}  // namespace tidewren::services
