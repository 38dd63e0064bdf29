// When a token's last use is worth a write: at most once a minute per token.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "chrono/time.h"

namespace tidewren::services {

// The uses of tokens this process has written, by token ID: a use is due for a write when the
// stored last use is a minute or more before it and no write for the token was claimed in the
// minute before it. Entries older than a minute are dropped as their shard fills (all of them when
// that is not enough).
// Thread contract: every member is safe from any thread; the IDs are spread over shards of
// their own lock, so no lock is process-wide.
class TokenLastUsed {
 public:
  static constexpr std::int64_t kIntervalSeconds = 60;
  // Entries a shard keeps before it drops the old ones.
  static constexpr std::size_t kShardEntries = 4096;

  // Whether a use at `now` of the token, whose stored last use is `stored`, is due for a write.
  bool Due(std::string_view id, const chrono::Time& stored, const chrono::Time& now) const;
  // Due, and if so notes the write as made at `now` so that no other use claims it within the
  // minute; gives whether this call got the claim.
  bool Claim(std::string_view id, const chrono::Time& stored, const chrono::Time& now);

 private:
  static constexpr std::size_t kShards = 16;
  struct shard {
    mutable std::mutex mu;
    std::unordered_map<std::string, std::int64_t> claimed;  // ID -> Unix seconds of the claim; guarded by mu
  };
  shard& shardOf(std::string_view id) const;
  // Whether the stored last use leaves a use at `now` due.
  static bool storedDue(const chrono::Time& stored, const chrono::Time& now);

  mutable std::array<shard, kShards> shards_;
};

}  // namespace tidewren::services
