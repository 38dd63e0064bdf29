#include "web/internal/address_shares.h"

#include <algorithm>
#include <cstring>

namespace tidewren::web::internal {

AddressShares::Key AddressShares::KeyOf(const config::IPBytes& ip) {
  static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  Key key = ip;
  if (std::memcmp(ip.data(), kMappedPrefix, sizeof kMappedPrefix) != 0) {
    std::fill(key.begin() + 8, key.end(), std::uint8_t{0});  // an IPv6 client is its /64
  }
  return key;
}

std::size_t AddressShares::KeyHash::operator()(const Key& k) const noexcept {
  std::uint64_t high = 0, low = 0;
  std::memcpy(&high, k.data(), 8);
  std::memcpy(&low, k.data() + 8, 8);
  // Mixes both halves (splitmix64's finaliser), so that neighbouring networks spread out.
  std::uint64_t x = high ^ (low * 0x9e3779b97f4a7c15ULL);
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return static_cast<std::size_t>(x ^ (x >> 31));
}

AddressShares::Shard& AddressShares::shardOf(const Key& who) {
  return shards_[(KeyHash{}(who) >> 7) % shards_.size()];
}

bool AddressShares::TryTake(const Key& who, std::size_t bytes, std::size_t limit) {
  Shard& shard = shardOf(who);
  std::lock_guard lock(shard.mu);
  auto [it, fresh] = shard.held.try_emplace(who, 0);
  if (bytes > limit || it->second > limit - bytes) {
    if (fresh) shard.held.erase(it);
    return false;
  }
  it->second += bytes;
  return true;
}

void AddressShares::Give(const Key& who, std::size_t bytes) {
  if (bytes == 0) return;
  Shard& shard = shardOf(who);
  std::lock_guard lock(shard.mu);
  auto it = shard.held.find(who);
  if (it == shard.held.end()) return;
  it->second -= std::min(it->second, bytes);
  if (it->second == 0) shard.held.erase(it);
}

std::size_t AddressShares::Held(const Key& who) {
  Shard& shard = shardOf(who);
  std::lock_guard lock(shard.mu);
  auto it = shard.held.find(who);
  return it == shard.held.end() ? 0 : it->second;
}

}  // namespace tidewren::web::internal
