#include "database/drivers/bolt/activity.h"

#include "database/drivers/bolt/codec.h"
#include "database/drivers/bolt/errors.h"
#include "database/drivers/bolt/records.h"

namespace tidewren::bolt {

Result<std::unique_ptr<activityRepository>> newActivityRepository(std::shared_ptr<kv::Store> db) {
  if (auto st = createRecordBucket(*db, kActivityBucket); !st) return twerrors::Fail(st.error());
  auto idx = newModelIndex(*db, kActivityBucket, "UserID");
  if (!idx) return twerrors::Fail(idx.error());
  return std::make_unique<activityRepository>(std::move(db), std::move(*idx));
}

Result<models::Activity> activityRepository::FindID(const ctx::Context&, std::string_view id) {
  models::Activity activity;
  bool found = false;
  auto st = db->View([&](kv::Tx& tx) -> Status {
    auto f = findInto(tx, kActivityBucket, id, activity);
    if (!f) return twerrors::Fail(f.error());
    found = *f;
    return {};
  });
  if (!st) return twerrors::Fail(st.error());
  if (!found) return twerrors::Fail(twerrors::NotFound("Activity"));
  return activity;
}

Status activityRepository::Insert(const ctx::Context&, const models::Activity& activity) {
  auto data = codec::Encode(activity);
  if (!data) return twerrors::Fail(data.error());
  return db->Update([&](kv::Tx& tx) -> Status {
    auto b = recordBucket(tx, kActivityBucket);
    if (!b) return twerrors::Fail(b.error());
    if (auto st = b->Put(activity.ID, *data); !st) return st;
    auto itx = userIdIdx.WithTx(tx);
    if (!itx) return twerrors::Fail(itx.error());
    return itx->Set(activity.ID, {activity.UserID});
  });
}

Result<std::vector<models::Activity>> activityRepository::List(const ctx::Context&) {
  std::vector<models::Activity> out;
  auto st = db->View([&](kv::Tx& tx) -> Status {
    auto list = listAll<models::Activity>(tx, kActivityBucket);
    if (!list) return twerrors::Fail(list.error());
    out = std::move(*list);
    return {};
  });
  if (!st) return twerrors::Fail(st.error());
  return out;
}

Result<std::vector<models::Activity>> activityRepository::ListUser(const ctx::Context&, const models::User& user) {
  std::vector<models::Activity> out;
  auto st = db->View([&](kv::Tx& tx) -> Status {
    auto itx = userIdIdx.WithTx(tx);
    if (!itx) return twerrors::Fail(itx.error());
    auto ids = itx->Get(user.ID);
    if (!ids) return twerrors::Fail(ids.error());
    auto list = listIDs<models::Activity>(tx, kActivityBucket, *ids, true);
    if (!list) return twerrors::Fail(list.error());
    out = std::move(*list);
    return {};
  });
  if (!st) return twerrors::Fail(st.error());
  return out;
}

Status activityRepository::removeIn(kv::Tx& tx, const models::Activity& activity) const {
  auto b = recordBucket(tx, kActivityBucket);
  if (!b) return twerrors::Fail(b.error());
  if (auto st = b->Delete(activity.ID); !st) return st;
  auto itx = userIdIdx.WithTx(tx);
  if (!itx) return twerrors::Fail(itx.error());
  return itx->Set(activity.ID, {});
}

Status activityRepository::Remove(const ctx::Context&, const models::Activity& activity) {
  return db->Update([&](kv::Tx& tx) { return removeIn(tx, activity); });
}

Status activityRepository::RemoveUnused(const ctx::Context&, const models::Activity& activity) {
  return db->Update([&](kv::Tx& tx) -> Status {
    auto itx = periodActivityIdIdx.WithTx(tx);
    if (!itx) return twerrors::Fail(itx.error());
    auto ids = itx->Get(activity.ID);
    if (!ids) return twerrors::Fail(ids.error());
    auto periods = listIDs<models::Period>(tx, kPeriodBucket, *ids, true);
    if (!periods) return twerrors::Fail(periods.error());
    // Only the owner's periods count: another user's goal may name any activity ID.
    for (const models::Period& p : *periods) {
      if (p.UserID == activity.UserID) {
        return twerrors::Fail(twerrors::PreconditionFailed("You cannot delete an activity that's in use."));
      }
    }
    return removeIn(tx, activity);
  });
}

Result<models::Activity> activityRepository::Update(const ctx::Context&, const models::Activity& activity,
                                                    const std::vector<models::ActivityUpdate>& updates) {
  models::Activity current = activity;
  auto st = db->Update([&](kv::Tx& tx) -> Status {
    auto b = recordBucket(tx, kActivityBucket);
    if (!b) return twerrors::Fail(b.error());
    auto raw = b->Get(current.ID);
    if (!raw) return twerrors::Fail(raw.error());
    if (!*raw) return twerrors::Fail(twerrors::NotFound("Activity"));
    // From here on the stored state counts, not the caller's.
    if (auto dec = codec::Decode(**raw, current); !dec) return dec;
    bool changed = false;
    for (const models::ActivityUpdate& u : updates) {
      auto r = current.ApplyUpdate(u);
      if (!r) return twerrors::Fail(r.error());
      changed = changed || *r;
    }
    if (!changed) return twerrors::Fail(errUnchanged);
    auto data = codec::Encode(current);
    if (!data) return twerrors::Fail(data.error());
    return b->Put(current.ID, *data);
  });
  if (!st && !st.error().SameAs(errUnchanged)) return twerrors::Fail(st.error());
  return current;
}

}  // namespace tidewren::bolt
