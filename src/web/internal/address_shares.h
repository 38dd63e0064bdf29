// The bytes of the body budget that each client address holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "config/values.h"

namespace tidewren::web::internal {

// Thread-safe: the addresses are spread over shards, each with a lock of its own that is held
// for one map lookup only (never across waiting).
class AddressShares {
 public:
  // Who holds a share: an IPv6 address by its /64 network, an IPv4 (mapped) one whole.
  using Key = config::IPBytes;
  static Key KeyOf(const config::IPBytes& ip);

  AddressShares() = default;
  AddressShares(const AddressShares&) = delete;
  AddressShares& operator=(const AddressShares&) = delete;

  // Takes `bytes` more for `who`; false, taking nothing, when `who` would then hold more than
  // `limit`.
  [[nodiscard]] bool TryTake(const Key& who, std::size_t bytes, std::size_t limit);
  // Gives back `bytes` that `who` took.
  void Give(const Key& who, std::size_t bytes);
  // What `who` holds now.
  std::size_t Held(const Key& who);

 private:
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept;
  };
  struct Shard {
    std::mutex mu;  // guards held
    std::unordered_map<Key, std::size_t, KeyHash> held;  // only addresses holding bytes
  };
  Shard& shardOf(const Key& who);

  std::array<Shard, 64> shards_;
};

}  // namespace tidewren::web::internal
