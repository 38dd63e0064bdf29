// Readiness and the metrics of the embedded store.
#include "database/drivers/bolt/db.h"
#include "database/drivers/bolt/errors.h"
#include "twerrors/try.h"

namespace tidewren::bolt {

// Opening an empty read transaction is the whole check: it fails when the store cannot begin one,
// and it looks at no bucket or record.
twerrors::Status Database::Ping() const {
  return store->View([](kv::Tx&) -> twerrors::Status { return {}; });
}

void Database::RegisterMetrics(metrics::Registry& registry) const {
  using metrics::Sample;
  using metrics::Type;
  kv::Store* kv = store.get();
  registry.Attach("tidewren_store_commit_batch_writes", "Writes committed together in one batch.", kv->BatchSizes());
  registry.Attach("tidewren_store_commit_duration_seconds",
                  "Time of one batch from its write transaction begun to committed.", kv->CommitSeconds());
  auto space = [kv](double (*pick)(const kv::Store::Space&)) {
    return [kv, pick]() -> std::vector<Sample> {
      auto s = kv->Usage();
      if (!s) return {};
      return {{{}, pick(*s)}};
    };
  };
  registry.Collect("tidewren_store_map_size_bytes", "Address space reserved for the store file.", Type::kGauge,
                   space([](const kv::Store::Space& s) { return double(s.map_bytes); }));
  registry.Collect("tidewren_store_used_pages", "Pages of the store file in use.", Type::kGauge,
                   space([](const kv::Store::Space& s) { return double(s.used_pages); }));
  registry.Collect("tidewren_store_used_bytes", "Bytes of the store file in use.", Type::kGauge,
                   space([](const kv::Store::Space& s) { return double(s.used_pages * s.page_bytes); }));
  registry.Collect("tidewren_sessions", "Sessions stored (expired ones until they are swept).", Type::kGauge,
                   [kv]() -> std::vector<Sample> {
                     std::uint64_t n = 0;
                     auto read = kv->View([&](kv::Tx& tx) -> twerrors::Status {
                       TW_ASSIGN(const std::optional<kv::Bucket> b, tx.RootBucket(kUserSessionBucket));
                       if (!b) return {};
                       TW_ASSIGN(n, b->Count());
                       return {};
                     });
                     if (!read) return {};
                     return {{{}, double(n)}};
                   });
}

}  // namespace tidewren::bolt
