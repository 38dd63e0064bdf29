// Keyed requests: replay, refusal or a run with its receipt.
#include "services/idempotency.h"

#include <utility>

#include "twerrors/try.h"

namespace tidewren::services {

class IdempotencyService::Claim {
 public:
  Claim(shard& s, std::string id) : s_(s), id_(std::move(id)) {}
  ~Claim() {
    std::lock_guard lock(s_.mu);
    s_.running.erase(id_);
  }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

 private:
  shard& s_;
  const std::string id_;
};

IdempotencyService::IdempotencyService(std::shared_ptr<database::Database> db, KeySettings settings,
                                       std::function<chrono::Time()> clock)
    : db_(std::move(db)), settings_(settings), clock_(clock ? std::move(clock) : [] { return chrono::Time::Now(); }) {}

twerrors::TWErrorRef IdempotencyService::Mismatch() {
  static const twerrors::TWErrorRef e = twerrors::New(422, "The Idempotency-Key was used for another request");
  return e;
}

twerrors::TWErrorRef IdempotencyService::Running() { return repositories::KeyInUse(); }

twerrors::Result<std::optional<IdempotencyService::Begun>> IdempotencyService::stored(std::string_view user_id,
                                                                                      std::string_view key,
                                                                                      const std::string& digest,
                                                                                      std::int64_t now) const {
  TW_ASSIGN(std::optional<models::IdempotencyKey> found, db_->Keys()->Find(user_id, key));
  if (!found || !found->LiveAt(now)) return std::nullopt;
  Begun out;
  if (found->Digest != digest) {
    out.kind = Begun::Kind::kMismatch;
    return out;
  }
  out.kind = Begun::Kind::kReplay;
  out.replay = std::move(found->Answer);
  return out;
}

twerrors::Result<IdempotencyService::Begun> IdempotencyService::Begin(std::string_view user_id, std::string_view key,
                                                                      std::string digest) const {
  if (!db_->Keys()) return twerrors::Fail(twerrors::New(400, "This store keeps no Idempotency-Key"));
  const std::int64_t now = clock_().Unix();
  // A stored key is answered without a claim, so that repeats of a finished request never wait.
  TW_ASSIGN(std::optional<Begun> done, stored(user_id, key, digest, now));
  if (done) return std::move(*done);
  std::string id = models::IdempotencyID(user_id, key);
  shard& s = shards_[std::hash<std::string>{}(id) % kShards];
  {
    std::lock_guard lock(s.mu);
    if (!s.running.insert(id).second) {
      Begun out;
      out.kind = Begun::Kind::kRunning;
      return out;
    }
  }
  Begun out;
  out.claim = std::make_shared<Claim>(s, std::move(id));
  // The request holding it may have finished between the lookup and the claim.
  TW_ASSIGN(done, stored(user_id, key, digest, now));
  if (done) return std::move(*done);
  out.receipt = std::make_shared<repositories::Receipt>();
  models::IdempotencyKey& k = out.receipt->Key;
  k.UserID = user_id;
  k.Key = key;
  k.Digest = std::move(digest);
  k.Created = now;
  k.Expires = now + settings_.ttl.count();
  out.receipt->Keep = settings_.per_user;
  const std::size_t user = std::hash<std::string_view>{}(user_id) % kTrimCounters;
  out.receipt->Trim = settings_.per_user <= kTrimAlways ||
                      writes_[user].fetch_add(1, std::memory_order_relaxed) % kTrimEvery == 0;
  return out;
}

}  // namespace tidewren::services
