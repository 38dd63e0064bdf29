// The embedded store seen record by record.
#include "database/drivers/bolt/record_store.h"

#include "database/drivers/bolt/errors.h"
#include "database/drivers/bolt/idx.h"
#include "database/drivers/bolt/token.h"
#include "recordcodec/codec.h"
#include "twerrors/try.h"

namespace tidewren::bolt {

namespace {

using database::Record;
using database::RecordKind;
using kv::Tx;
using twerrors::Result;
using twerrors::Status;

// Where the store keeps one kind of record.
struct layout {
  std::string_view bucket;
  bool owned = false;  // listed by owner: "_idx"/bucket/"UserID"
  bool goals = false;  // listed by goal activity: "_idx"/bucket/"Goals.ActivityID"
  std::string_view lookupBucket = {};  // found by a unique key through this root bucket
};

layout layoutOf(RecordKind kind) {
  switch (kind) {
    case RecordKind::kUsers: return {kUserBucket};
    case RecordKind::kSessions: return {kUserSessionBucket, true};
    case RecordKind::kActivities: return {kActivityBucket, true};
    case RecordKind::kPeriods: return {kPeriodBucket, true, true};
    case RecordKind::kTokens: return {kTokenBucket, true, false, kTokenHashBucket};
    case RecordKind::kAccounts: return {kAccountBucket};
    case RecordKind::kSessionStamps: return {kSessionAccountBucket};
    case RecordKind::kTokenStamps: return {kTokenAccountBucket};
    case RecordKind::kInvites: return {kInviteBucket};
  }
  return {};
}

// The index of the kind's records by owner: the path its repository uses.
std::vector<std::string> ownerIndexPath(const layout& l) { return {"_idx", std::string(l.bucket), "UserID"}; }

// Records per write transaction.
constexpr std::size_t kIndexBatch = 2000;

class recordStore final : public database::RecordStore {
 public:
  explicit recordStore(std::shared_ptr<Database> db) : db_(std::move(db)), kv_(db_->KV()) {}

  Result<bool> Has(RecordKind kind) override {
    bool has = false;
    TW_TRY(kv_.View([&](Tx& tx) -> Status {
      TW_ASSIGN(const auto b, tx.RootBucket(layoutOf(kind).bucket));
      has = b.has_value();
      return {};
    }));
    return has;
  }

  Result<std::uint64_t> Count(RecordKind kind) override {
    std::uint64_t n = 0;
    TW_TRY(Scan(kind, [&n](std::string_view, std::string_view) -> Status {
      ++n;
      return {};
    }));
    return n;
  }

  Status Scan(RecordKind kind, const std::function<Status(std::string_view, std::string_view)>& visit) override {
    return kv_.View([&](Tx& tx) -> Status {
      TW_ASSIGN(const auto b, tx.RootBucket(layoutOf(kind).bucket));
      if (!b) return {};
      TW_ASSIGN(auto c, b->NewCursor());
      for (auto e = c.First();; e = c.Next()) {
        TW_TRY(e);
        if (!*e) return {};
        TW_TRY(visit((*e)->Key, (*e)->Value));
      }
    });
  }

  Result<std::vector<std::string>> OwnerOrder(RecordKind kind) override {
    std::vector<std::string> out;
    const layout l = layoutOf(kind);
    if (!l.owned) return out;
    const bolt::index idx{ownerIndexPath(l)};
    TW_TRY(kv_.View([&](Tx& tx) -> Status {
      auto buckets = idx.buckets(tx);
      if (!buckets) return {};  // no index: no owner lists to follow
      TW_ASSIGN(auto c, buckets->first.NewCursor());
      for (auto e = c.First();; e = c.Next()) {
        TW_TRY(e);
        if (!*e) return {};
        TW_ASSIGN(std::vector<std::string> ids, recordcodec::DecodeIDList((*e)->Value));
        for (std::string& id : ids) out.push_back(std::move(id));
      }
    }));
    return out;
  }

  Status Write(RecordKind kind, const std::vector<Record>& batch) override {
    const layout l = layoutOf(kind);
    std::optional<bolt::index> goals;
    if (l.goals) {
      TW_ASSIGN(goals, newIndex(kv_, {"_idx", std::string(l.bucket), "Goals.ActivityID"}));
    }
    return kv_.Update([&](Tx& tx) -> Status {
      TW_ASSIGN(const kv::Bucket b, tx.CreateRootBucketIfMissing(l.bucket));
      std::optional<kv::Bucket> lookup;
      if (!l.lookupBucket.empty()) {
        TW_ASSIGN(lookup, tx.CreateRootBucketIfMissing(l.lookupBucket));
      }
      std::optional<indexTx> goalTx;
      if (goals) {
        TW_ASSIGN(goalTx, goals->WithTx(tx));
      }
      for (const Record& r : batch) {
        TW_TRY(b.Put(r.Key, r.Value));
        if (lookup) TW_TRY(lookup->Put(r.Keys.Lookup, r.Key));
        if (goalTx && !r.Keys.GoalActivities.empty()) TW_TRY(goalTx->Set(r.Key, r.Keys.GoalActivities));
      }
      return {};
    });
  }

  Status IndexOwners(RecordKind kind, const std::vector<std::pair<std::string, std::string>>& ranked) override {
    const layout l = layoutOf(kind);
    if (!l.owned) return {};
    TW_ASSIGN(const bolt::index idx, newIndex(kv_, ownerIndexPath(l)));
    for (std::size_t from = 0; from < ranked.size(); from += kIndexBatch) {
      const std::size_t to = std::min(ranked.size(), from + kIndexBatch);
      TW_TRY(kv_.Update([&](Tx& tx) -> Status {
        TW_ASSIGN(const indexTx itx, idx.WithTx(tx));
        for (std::size_t i = from; i < to; ++i) {
          // A record without an owner is in no list, as its repository could not list it.
          if (ranked[i].second.empty()) continue;
          TW_TRY(itx.Set(ranked[i].first, {ranked[i].second}));
        }
        return {};
      }));
    }
    return {};
  }

 private:
  const std::shared_ptr<Database> db_;
  kv::Store& kv_;
};

}  // namespace

std::unique_ptr<database::RecordStore> NewRecordStore(std::shared_ptr<Database> db) {
  return std::make_unique<recordStore>(std::move(db));
}

}  // namespace tidewren::bolt
