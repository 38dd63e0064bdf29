#include "database/drivers/bolt/activity.h"

#include <algorithm>

#include "database/drivers/bolt/errors.h"
#include "database/drivers/bolt/idempotency.h"
#include "database/drivers/bolt/records.h"
#include "recordcodec/codec.h"
#include "twerrors/try.h"

namespace tidewren::bolt {

Result<std::unique_ptr<activityRepository>> newActivityRepository(std::shared_ptr<kv::Store> db) {
  TW_TRY(createRecordBucket(*db, kActivityBucket));
  TW_ASSIGN(index idx, newModelIndex(*db, kActivityBucket, "UserID"));
  return std::make_unique<activityRepository>(std::move(db), std::move(idx));
}

Result<models::Activity> activityRepository::FindID(std::string_view id) {
  models::Activity activity;
  bool found = false;
  TW_TRY(db->View([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(found, findInto(tx, kActivityBucket, id, activity));
    return {};
  }));
  if (!found) return twerrors::Fail(twerrors::NotFound("Activity"));
  return activity;
}

Status activityRepository::Insert(const models::Activity& activity, const repositories::Receipt* receipt) {
  TW_ASSIGN(std::string data, recordcodec::Encode(activity));
  return RunPrepared(*db, [&](kv::Tx& tx) -> Result<std::optional<preparedWrite>> {
    preparedWrite write;
    // The user's list worked out here, not in the writer: it may hold many thousands of IDs.
    TW_ASSIGN(const indexTx itx, userIdIdx.WithTx(tx));
    TW_ASSIGN(indexRewrite rewrite, itx.PrepareAll({{activity.ID, {activity.UserID}}}));
    write.Rewrite(userIdIdx, std::move(rewrite));
    write.Put(kActivityBucket, activity.ID, data);
    TW_TRY(PrepareKey(tx, receipt, activity, write));
    return write;
  });
}

Result<std::vector<models::Activity>> activityRepository::List() {
  std::vector<models::Activity> out;
  TW_TRY(db->View([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(out, listAll<models::Activity>(tx, kActivityBucket));
    return {};
  }));
  return out;
}

Result<std::vector<models::Activity>> activityRepository::ListUser(const models::User& user) {
  std::vector<models::Activity> out;
  TW_TRY(db->View([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(const indexTx itx, userIdIdx.WithTx(tx));
    TW_ASSIGN(const std::vector<std::string> ids, itx.Get(user.ID));
    TW_ASSIGN(out, listIDs<models::Activity>(tx, kActivityBucket, ids, true));
    return {};
  }));
  return out;
}

Status activityRepository::prepareRemove(kv::Tx& tx, const models::Activity& activity, preparedWrite& write) const {
  TW_ASSIGN(const indexTx itx, userIdIdx.WithTx(tx));
  // An empty value list takes the activity out of the index; only its ID is used, so the caller's
  // UserID need not be current.
  TW_ASSIGN(indexDelta delta, itx.Prepare(activity.ID, {}));
  write.Index(userIdIdx, std::move(delta));
  write.Put(kActivityBucket, activity.ID, std::nullopt);
  return {};
}

Status activityRepository::Remove(const models::Activity& activity) {
  return RunPrepared(*db, [&](kv::Tx& tx) -> Result<std::optional<preparedWrite>> {
    preparedWrite write;
    TW_TRY(prepareRemove(tx, activity, write));
    return write;
  });
}

Status activityRepository::RemoveUnused(const models::Activity& activity, const repositories::Condition* condition,
                                        const repositories::Receipt* receipt) {
  return RunPrepared(*db, [&](kv::Tx& tx) -> Result<std::optional<preparedWrite>> {
    preparedWrite write;
    if (condition || receipt) {
      // The record as it stands now is the one checked and answered.
      TW_ASSIGN(const kv::Bucket b, recordBucket(tx, kActivityBucket));
      TW_ASSIGN(const std::optional<std::string_view> raw, b.Get(activity.ID));
      if (!raw) return twerrors::Fail(twerrors::NotFound("Activity"));
      models::Activity stored;
      TW_TRY(recordcodec::Decode(*raw, stored));
      TW_TRY(repositories::CheckCondition(condition, stored));
      write.Expect(kActivityBucket, activity.ID, raw);
      TW_TRY(PrepareKey(tx, receipt, stored, write));
    }
    // The periods naming the activity, and each one's owner from its entry in the index by
    // user (read without decoding the period): the removal stands only while both hold.
    TW_ASSIGN(const indexTx byActivity, periodActivityIdIdx.WithTx(tx));
    TW_ASSIGN(const std::optional<std::string_view> listed, byActivity.mapBucket.Get(activity.ID));
    write.ExpectIndex(periodActivityIdIdx, false, activity.ID, listed);
    TW_ASSIGN(const std::vector<std::string> periods,
              listed ? recordcodec::DecodeIDList(*listed) : Result<std::vector<std::string>>(std::vector<std::string>{}));
    TW_ASSIGN(const indexTx byUser, periodUserIdIdx.WithTx(tx));
    TW_ASSIGN(const kv::Bucket records, recordBucket(tx, kPeriodBucket));
    for (const std::string& period : periods) {
      // Only stored periods count, as in the lists: an entry whose record is gone does not.
      TW_ASSIGN(const std::optional<std::string_view> record, records.Get(period));
      if (!record) {
        write.Expect(kPeriodBucket, period, std::nullopt);
        continue;
      }
      TW_ASSIGN(const std::optional<std::string_view> owners, byUser.revBucket.Get(period));
      write.ExpectIndex(periodUserIdIdx, true, period, owners);
      if (!owners) continue;  // a record no longer there
      TW_ASSIGN(const std::vector<std::string> users, recordcodec::DecodeValueList(*owners));
      // Only the owner's periods count: another user's goal may name any activity ID.
      if (std::find(users.begin(), users.end(), activity.UserID) != users.end()) {
        return twerrors::Fail(twerrors::PreconditionFailed("You cannot delete an activity that's in use."));
      }
    }
    TW_TRY(prepareRemove(tx, activity, write));
    return write;
  });
}

Result<models::Activity> activityRepository::Update(const models::Activity& activity,
                                                    const std::vector<models::ActivityUpdate>& updates,
                                                    const repositories::Condition* condition,
                                                    const repositories::Receipt* receipt) {
  models::Activity current;
  TW_TRY(RunPrepared(*db, [&](kv::Tx& tx) -> Result<std::optional<preparedWrite>> {
    TW_ASSIGN(const kv::Bucket b, recordBucket(tx, kActivityBucket));
    TW_ASSIGN(const std::optional<std::string_view> raw, b.Get(activity.ID));
    if (!raw) return twerrors::Fail(twerrors::NotFound("Activity"));
    // From here on the stored state counts, not the caller's.
    current = activity;
    TW_TRY(recordcodec::Decode(*raw, current));
    TW_TRY(repositories::CheckCondition(condition, current));
    TW_ASSIGN(const bool changed, current.ApplyUpdates(updates));
    if (!changed && !receipt) return std::nullopt;
    preparedWrite write;
    write.Expect(kActivityBucket, activity.ID, raw);
    if (changed) {
      TW_ASSIGN(std::string data, recordcodec::Encode(current));
      write.Put(kActivityBucket, activity.ID, std::move(data));
    }
    TW_TRY(PrepareKey(tx, receipt, current, write));
    return write;
  }));
  return current;
}

}  // namespace tidewren::bolt
