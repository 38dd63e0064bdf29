#include "services/token_last_used.h"

#include <functional>

namespace tidewren::services {

TokenLastUsed::shard& TokenLastUsed::shardOf(std::string_view id) const {
  return shards_[std::hash<std::string_view>{}(id) % kShards];
}

bool TokenLastUsed::storedDue(const chrono::Time& stored, const chrono::Time& now) {
  return stored.IsZero() || now.Unix() - stored.Unix() >= kIntervalSeconds;
}

bool TokenLastUsed::Due(std::string_view id, const chrono::Time& stored, const chrono::Time& now) const {
  if (!storedDue(stored, now)) return false;
  shard& s = shardOf(id);
  std::lock_guard lock(s.mu);
  auto it = s.claimed.find(std::string(id));
  return it == s.claimed.end() || now.Unix() - it->second >= kIntervalSeconds;
}

bool TokenLastUsed::Claim(std::string_view id, const chrono::Time& stored, const chrono::Time& now) {
  if (!storedDue(stored, now)) return false;
  shard& s = shardOf(id);
  std::lock_guard lock(s.mu);
  auto [it, added] = s.claimed.try_emplace(std::string(id), now.Unix());
  if (!added) {
    if (now.Unix() - it->second < kIntervalSeconds) return false;
    it->second = now.Unix();
    return true;
  }
  if (s.claimed.size() > kShardEntries) {
    std::erase_if(s.claimed, [&](const auto& e) { return now.Unix() - e.second >= kIntervalSeconds; });
    // Still full: forgetting costs at most a few extra writes, as the stored last use of a
    // token written within the minute keeps it from being due anyway.
    if (s.claimed.size() > kShardEntries) {
      s.claimed.clear();
      s.claimed.emplace(std::string(id), now.Unix());
    }
  }
  return true;
}

}  // namespace tidewren::services
