#include "database/drivers/bolt/import.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "database/drivers/bolt/errors.h"
#include "database/drivers/bolt/idempotency.h"
#include "database/drivers/bolt/period.h"
#include "database/drivers/bolt/prepared.h"
#include "database/drivers/bolt/records.h"
#include "recordcodec/codec.h"
#include "twerrors/try.h"

namespace tidewren::bolt {

namespace {

// Adds to `write` the new records of `bucket` (`kind` names them in the error), each
// stored as `data[i]` while no record takes its ID meanwhile.
template <class T>
Status prepareRecords(kv::Tx& tx, std::string_view bucket, std::string_view kind, const std::vector<T>& records,
                      const std::vector<std::string>& data, preparedWrite& write) {
  TW_ASSIGN(const kv::Bucket b, recordBucket(tx, bucket));
  for (std::size_t i = 0; i < records.size(); ++i) {
    TW_ASSIGN(const std::optional<std::string_view> seen, b.Get(records[i].ID));
    if (seen) return twerrors::Fault("import: " + std::string(kind) + " ID " + records[i].ID + " is taken");
    write.Expect(bucket, records[i].ID, std::nullopt);
    write.Put(bucket, records[i].ID, data[i]);
  }
  return {};
}

}  // namespace

Status importRepository::InsertAll(const std::vector<models::Activity>& activities,
                                   const std::vector<models::Period>& periods,
                                   const repositories::Receipt* receipt) {
  // Encoded once: the records do not depend on what is stored.
  std::vector<std::string> activityData, periodData;
  activityData.reserve(activities.size());
  periodData.reserve(periods.size());
  for (const models::Activity& a : activities) {
    TW_ASSIGN(std::string data, recordcodec::Encode(a));
    activityData.push_back(std::move(data));
  }
  for (const models::Period& p : periods) {
    TW_ASSIGN(std::string data, recordcodec::Encode(p));
    periodData.push_back(std::move(data));
  }
  // The index records do not depend on what is stored either.
  std::vector<indexRecord> activityOwners, periodOwners, periodGoals;
  activityOwners.reserve(activities.size());
  periodOwners.reserve(periods.size());
  periodGoals.reserve(periods.size());
  for (const models::Activity& a : activities) activityOwners.push_back({a.ID, {a.UserID}});
  for (const models::Period& p : periods) {
    periodOwners.push_back({p.ID, {p.UserID}});
    periodGoals.push_back({p.ID, GoalActivities(p)});
  }
  return RunPrepared(*db, [&](kv::Tx& tx) -> Result<std::optional<preparedWrite>> {
    preparedWrite write;
    TW_TRY(prepareRecords(tx, kActivityBucket, "activity", activities, activityData, write));
    TW_TRY(prepareRecords(tx, kPeriodBucket, "period", periods, periodData, write));
    // Each index's entries worked out once for the whole batch: a user's list is rewritten
    // once, not once per record, and the writer only puts the bytes.
    for (auto [idx, records] : {std::pair{&activityUserIdIdx, &activityOwners}, std::pair{&periodUserIdIdx, &periodOwners},
                                std::pair{&periodActivityIdIdx, &periodGoals}}) {
      TW_ASSIGN(const indexTx itx, idx->WithTx(tx));
      TW_ASSIGN(indexRewrite rewrite, itx.PrepareAll(*records));
      write.Rewrite(*idx, std::move(rewrite));
    }
    TW_TRY(PrepareKey(tx, receipt, write));
    return write;
  });
}

}  // namespace tidewren::bolt
