#include "database/drivers/bolt/period.h"

#include <string_view>
#include <unordered_set>

#include "database/drivers/bolt/errors.h"
#include "database/drivers/bolt/idempotency.h"
#include "database/drivers/bolt/reads.h"
#include "database/drivers/bolt/records.h"
#include "recordcodec/codec.h"
#include "twerrors/try.h"

namespace tidewren::bolt {

std::vector<std::string> GoalActivities(const models::Period& p) {
  std::vector<std::string> out;
  if (!p.Goals) return out;
  // The set holds views into `p`, not into `out`, whose strings move when it grows. Goals on a, b,
  // a give a, b: the third insert finds a already there.
  std::unordered_set<std::string_view> seen;
  seen.reserve(p.Goals->size());
  for (const models::PeriodGoal& g : *p.Goals) {
    if (seen.insert(g.ActivityID).second) out.push_back(g.ActivityID);
  }
  return out;
}

Result<std::unique_ptr<periodRepository>> newPeriodRepository(std::shared_ptr<kv::Store> db) {
  TW_TRY(createRecordBucket(*db, kPeriodBucket));
  TW_ASSIGN(index byUser, newModelIndex(*db, kPeriodBucket, "UserID"));
  TW_ASSIGN(index byActivity, newModelIndex(*db, kPeriodBucket, "Goals.ActivityID"));
  return std::make_unique<periodRepository>(std::move(db), std::move(byUser), std::move(byActivity));
}

Status periodRepository::prepareIndex(kv::Tx& tx, std::string_view id, const models::Period* period,
                                      preparedWrite& write) const {
  TW_ASSIGN(const indexTx users, userIdIdx.WithTx(tx));
  // A null period gives no values, so the delta can only take `id` out of the index.
  TW_ASSIGN(indexDelta byUser, users.Prepare(id, period ? std::vector<std::string>{period->UserID}
                                                        : std::vector<std::string>{}));
  write.Index(userIdIdx, std::move(byUser));
  TW_ASSIGN(const indexTx activities, activityIdIdx.WithTx(tx));
  TW_ASSIGN(indexDelta byActivity,
            activities.Prepare(id, period ? GoalActivities(*period) : std::vector<std::string>{}));
  write.Index(activityIdIdx, std::move(byActivity));
  return {};
}

std::optional<std::size_t> periodRepository::StoredBytes(std::string_view id) {
  std::optional<std::size_t> bytes;
  (void)db->View([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(const kv::Bucket b, recordBucket(tx, kPeriodBucket));
    auto raw = b.Get(id);
    if (raw && *raw) bytes = (*raw)->size();
    return {};
  });
  return bytes;
}

Result<models::Period> periodRepository::FindID(std::string_view id) {
  models::Period period;
  bool found = false;
  TW_TRY(db->View([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(found, findInto(tx, kPeriodBucket, id, period));
    return {};
  }));
  if (!found) return twerrors::Fail(twerrors::NotFound("Period"));
  return period;
}

Status periodRepository::Insert(const models::Period& period, const repositories::Receipt* receipt) {
  // Encoded once: the record does not depend on what is stored.
  TW_ASSIGN(std::string data, recordcodec::Encode(period));
  return RunPrepared(*db, [&](kv::Tx& tx) -> Result<std::optional<preparedWrite>> {
    preparedWrite write;
    // The lists worked out here, not in the writer: a user's may hold many thousands of IDs.
    for (auto [idx, values] : {std::pair{&userIdIdx, std::vector<std::string>{period.UserID}},
                               std::pair{&activityIdIdx, GoalActivities(period)}}) {
      TW_ASSIGN(const indexTx itx, idx->WithTx(tx));
      TW_ASSIGN(indexRewrite rewrite, itx.PrepareAll({{period.ID, std::move(values)}}));
      write.Rewrite(*idx, std::move(rewrite));
    }
    write.Put(kPeriodBucket, period.ID, data);
    TW_TRY(PrepareKey(tx, receipt, period, write));
    return write;
  });
}

Result<std::vector<models::Period>> periodRepository::List() {
  std::vector<models::Period> out;
  TW_TRY(db->View([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(out, listAll<models::Period>(tx, kPeriodBucket));
    return {};
  }));
  return out;
}

Result<std::vector<models::Period>> periodRepository::listBy(const bolt::index& idx, std::string_view value) const {
  std::vector<models::Period> out;
  TW_TRY(db->View([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(const indexTx itx, idx.WithTx(tx));
    TW_ASSIGN(const std::vector<std::string> ids, itx.Get(value));
    TW_ASSIGN(out, listIDs<models::Period>(tx, kPeriodBucket, ids, true));
    return {};
  }));
  return out;
}

Result<std::vector<models::Period>> periodRepository::ListActivity(const models::Activity& activity) {
  return listBy(activityIdIdx, activity.ID);
}

Result<std::vector<models::Period>> periodRepository::ListUser(const models::User& user) {
  return listBy(userIdIdx, user.ID);
}

Result<std::vector<std::string>> periodRepository::ListUserIDs(const models::User& user) {
  std::vector<std::string> out;
  TW_TRY(db->View([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(const indexTx itx, userIdIdx.WithTx(tx));
    TW_ASSIGN(std::vector<std::string> ids, itx.Get(user.ID));
    TW_ASSIGN(const kv::Bucket b, recordBucket(tx, kPeriodBucket));
    for (std::string& id : ids) {
      TW_ASSIGN(const std::optional<std::string_view> raw, b.Get(id));
      if (raw) out.push_back(std::move(id));
    }
    return {};
  }));
  return out;
}

Status periodRepository::Remove(const models::Period& period) {
  return RunPrepared(*db, [&](kv::Tx& tx) -> Result<std::optional<preparedWrite>> {
    preparedWrite write;
    TW_TRY(prepareIndex(tx, period.ID, nullptr, write));
    write.Put(kPeriodBucket, period.ID, std::nullopt);
    return write;
  });
}

Result<std::string_view> periodRepository::readStored(kv::Tx& tx, std::string_view id,
                                                      const repositories::Condition* condition,
                                                      models::Period& into) const {
  TW_ASSIGN(const kv::Bucket b, recordBucket(tx, kPeriodBucket));
  TW_ASSIGN(const std::optional<std::string_view> raw, b.Get(id));
  if (!raw) return twerrors::Fail(twerrors::NotFound("Period"));
  into = models::Period{};
  TW_TRY(recordcodec::Decode(*raw, into));
  TW_TRY(repositories::CheckCondition(condition, into));
  return *raw;
}

Result<models::Period> periodRepository::RemoveChecked(std::string_view id, const repositories::Condition* condition,
                                                       const repositories::Receipt* receipt) {
  models::Period stored;
  TW_TRY(RunPrepared(*db, [&](kv::Tx& tx) -> Result<std::optional<preparedWrite>> {
    TW_ASSIGN(const std::string_view raw, readStored(tx, id, condition, stored));
    preparedWrite write;
    write.Expect(kPeriodBucket, id, raw);
    TW_TRY(prepareIndex(tx, id, nullptr, write));
    write.Put(kPeriodBucket, id, std::nullopt);
    TW_TRY(PrepareKey(tx, receipt, stored, write));
    return write;
  }));
  return stored;
}

Result<models::Period> periodRepository::Update(std::string_view id, const repositories::PeriodChange& change,
                                                const repositories::Condition* condition,
                                                const repositories::Receipt* receipt) {
  models::Period current;
  TW_TRY(RunPrepared(*db, [&](kv::Tx& tx) -> Result<std::optional<preparedWrite>> {
    TW_ASSIGN(const std::string_view raw, readStored(tx, id, condition, current));
    txReads reads(tx);
    TW_ASSIGN(const bool changed, change(current, reads));
    if (!changed && !receipt) return std::nullopt;
    if (current.ID != id) return twerrors::Fault("period: the change gave the period another ID");
    preparedWrite write;
    write.Expect(kPeriodBucket, id, raw);
    if (changed) {
      TW_TRY(prepareIndex(tx, id, &current, write));
      TW_ASSIGN(std::string data, recordcodec::Encode(current));
      write.Put(kPeriodBucket, id, std::move(data));
    }
    TW_TRY(PrepareKey(tx, receipt, current, write));
    return write;
  }));
  return current;
}

}  // namespace tidewren::bolt
