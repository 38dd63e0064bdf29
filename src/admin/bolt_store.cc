// The embedded store seen record by record.
#include "admin/bolt_store.h"

#include "database/drivers/bolt/idx.h"
#include "recordcodec/codec.h"
#include "twerrors/try.h"

namespace tidewren::admin {

namespace {

using bolt::kv::Tx;

// The index of the kind's records by owner: the path its repository uses.
bolt::index ownerIndex(const Kind& kind) { return bolt::index{{"_idx", std::string(kind.Bucket), "UserID"}}; }

// Records per write transaction.
constexpr std::size_t kIndexBatch = 2000;

class boltStore final : public RecordStore {
 public:
  // Members are built in the order they are declared, so db_ already holds the pointer when kv_ is
  // bound through it. The argument itself is moved from by then.
  explicit boltStore(std::shared_ptr<bolt::Database> db) : db_(std::move(db)), kv_(db_->KV()) {}

  Result<bool> Has(const Kind& kind) override {
    bool has = false;
    TW_TRY(kv_.View([&](Tx& tx) -> Status {
      TW_ASSIGN(const auto b, tx.RootBucket(kind.Bucket));
      has = b.has_value();
      return {};
    }));
    return has;
  }

  // Walks the whole bucket through Scan, so the cost grows with the number of records. A missing
  // bucket counts as 0.
  Result<std::uint64_t> Count(const Kind& kind) override {
    std::uint64_t n = 0;
    TW_TRY(Scan(kind, [&n](std::string_view, std::string_view) -> Status {
      ++n;
      return {};
    }));
    return n;
  }

  Status Scan(const Kind& kind, const std::function<Status(std::string_view, std::string_view)>& visit) override {
    return kv_.View([&](Tx& tx) -> Status {
      TW_ASSIGN(const auto b, tx.RootBucket(kind.Bucket));
      if (!b) return {};
      TW_ASSIGN(auto c, b->NewCursor());
      for (auto e = c.First();; e = c.Next()) {
        TW_TRY(e);
        if (!*e) return {};
        TW_TRY(visit((*e)->Key, (*e)->Value));
      }
    });
  }

  Result<std::vector<std::string>> OwnerOrder(const Kind& kind) override {
    std::vector<std::string> out;
    if (!kind.Keys) return out;
    const bolt::index idx = ownerIndex(kind);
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

  // Puts records, lookup entries and goal entries of a batch in one transaction. Owner lists are
  // left to IndexOwners, because their order is not the key order in which batches arrive.
  Status Write(const Kind& kind, const std::vector<Record>& batch) override {
    std::optional<bolt::index> goals;
    if (kind.HasGoalActivities) {
      TW_ASSIGN(goals, bolt::newIndex(kv_, {"_idx", std::string(kind.Bucket), "Goals.ActivityID"}));
    }
    return kv_.Update([&](Tx& tx) -> Status {
      TW_ASSIGN(const bolt::kv::Bucket b, tx.CreateRootBucketIfMissing(kind.Bucket));
      std::optional<bolt::kv::Bucket> lookup;
      if (!kind.LookupBucket.empty()) {
        TW_ASSIGN(lookup, tx.CreateRootBucketIfMissing(kind.LookupBucket));
      }
      std::optional<bolt::indexTx> goalTx;
      if (goals) {
        TW_ASSIGN(goalTx, goals->WithTx(tx));
      }
      for (const Record& r : batch) {
        TW_TRY(b.Put(r.Key, r.Value));
        // The reverse of the record entry: from the unique key to the record's ID.
        if (lookup) TW_TRY(lookup->Put(r.Keys.Lookup, r.Key));
        if (goalTx && !r.Keys.GoalActivities.empty()) TW_TRY(goalTx->Set(r.Key, r.Keys.GoalActivities));
      }
      return {};
    });
  }

  Status IndexOwners(const Kind& kind, const std::vector<std::pair<std::string, std::string>>& ranked) override {
    if (!kind.Keys) return {};
    TW_ASSIGN(const bolt::index idx, bolt::newIndex(kv_, {"_idx", std::string(kind.Bucket), "UserID"}));
    for (std::size_t from = 0; from < ranked.size(); from += kIndexBatch) {
      // The last batch may be short: 4500 pairs are written as 0 to 2000, 2000 to 4000 and 4000 to
      // 4500.
      const std::size_t to = std::min(ranked.size(), from + kIndexBatch);
      TW_TRY(kv_.Update([&](Tx& tx) -> Status {
        TW_ASSIGN(const bolt::indexTx itx, idx.WithTx(tx));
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
  const std::shared_ptr<bolt::Database> db_;
  bolt::kv::Store& kv_;
};

}  // namespace

std::unique_ptr<RecordStore> NewBoltStore(std::shared_ptr<bolt::Database> db) {
  return std::make_unique<boltStore>(std::move(db));
}

}  // namespace tidewren::admin
