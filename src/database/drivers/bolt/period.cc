#include "database/drivers/bolt/period.h"

#include <algorithm>

#include "database/drivers/bolt/codec.h"
#include "database/drivers/bolt/errors.h"
#include "database/drivers/bolt/records.h"

namespace tidewren::bolt {

namespace {

// The distinct activity IDs of the goals, in goal order, each at its first occurrence.
std::vector<std::string> goalActivities(const models::Period& p) {
  std::vector<std::string> out;
  if (!p.Goals) return out;
  for (const models::PeriodGoal& g : *p.Goals) {
    if (std::find(out.begin(), out.end(), g.ActivityID) == out.end()) out.push_back(g.ActivityID);
  }
  return out;
}

}  // namespace

Result<std::unique_ptr<periodRepository>> newPeriodRepository(std::shared_ptr<kv::Store> db) {
  if (auto st = createRecordBucket(*db, kPeriodBucket); !st) return twerrors::Fail(st.error());
  auto byUser = newModelIndex(*db, kPeriodBucket, "UserID");
  if (!byUser) return twerrors::Fail(byUser.error());
  auto byActivity = newModelIndex(*db, kPeriodBucket, "Goals.ActivityID");
  if (!byActivity) return twerrors::Fail(byActivity.error());
  return std::make_unique<periodRepository>(std::move(db), std::move(*byUser), std::move(*byActivity));
}

Status periodRepository::index(kv::Tx& tx, const models::Period& period) const {
  auto users = userIdIdx.WithTx(tx);
  if (!users) return twerrors::Fail(users.error());
  if (auto st = users->Set(period.ID, {period.UserID}); !st) return st;
  auto activities = activityIdIdx.WithTx(tx);
  if (!activities) return twerrors::Fail(activities.error());
  return activities->Set(period.ID, goalActivities(period));
}

Status periodRepository::unIndex(kv::Tx& tx, const models::Period& period) const {
  auto users = userIdIdx.WithTx(tx);
  if (!users) return twerrors::Fail(users.error());
  if (auto st = users->Set(period.ID, {}); !st) return st;
  auto activities = activityIdIdx.WithTx(tx);
  if (!activities) return twerrors::Fail(activities.error());
  return activities->Set(period.ID, {});
}

std::optional<std::size_t> periodRepository::StoredBytes(const ctx::Context&, std::string_view id) {
  std::optional<std::size_t> bytes;
  (void)db->View([&](kv::Tx& tx) -> Status {
    auto b = recordBucket(tx, kPeriodBucket);
    if (!b) return twerrors::Fail(b.error());
    auto raw = b->Get(id);
    if (raw && *raw) bytes = (*raw)->size();
    return {};
  });
  return bytes;
}

Result<models::Period> periodRepository::FindID(const ctx::Context&, std::string_view id) {
  models::Period period;
  bool found = false;
  auto st = db->View([&](kv::Tx& tx) -> Status {
    auto f = findInto(tx, kPeriodBucket, id, period);
    if (!f) return twerrors::Fail(f.error());
    found = *f;
    return {};
  });
  if (!st) return twerrors::Fail(st.error());
  if (!found) return twerrors::Fail(twerrors::NotFound("Period"));
  return period;
}

Status periodRepository::Insert(const ctx::Context&, const models::Period& period) {
  auto data = codec::Encode(period);
  if (!data) return twerrors::Fail(data.error());
  return db->Update([&](kv::Tx& tx) -> Status {
    auto b = recordBucket(tx, kPeriodBucket);
    if (!b) return twerrors::Fail(b.error());
    if (auto st = b->Put(period.ID, *data); !st) return st;
    return index(tx, period);
  });
}

Result<std::vector<models::Period>> periodRepository::List(const ctx::Context&) {
  std::vector<models::Period> out;
  auto st = db->View([&](kv::Tx& tx) -> Status {
    auto list = listAll<models::Period>(tx, kPeriodBucket);
    if (!list) return twerrors::Fail(list.error());
    out = std::move(*list);
    return {};
  });
  if (!st) return twerrors::Fail(st.error());
  return out;
}

Result<std::vector<models::Period>> periodRepository::listBy(const bolt::index& idx, std::string_view value) const {
  std::vector<models::Period> out;
  auto st = db->View([&](kv::Tx& tx) -> Status {
    auto itx = idx.WithTx(tx);
    if (!itx) return twerrors::Fail(itx.error());
    auto ids = itx->Get(value);
    if (!ids) return twerrors::Fail(ids.error());
    auto list = listIDs<models::Period>(tx, kPeriodBucket, *ids, true);
    if (!list) return twerrors::Fail(list.error());
    out = std::move(*list);
    return {};
  });
  if (!st) return twerrors::Fail(st.error());
  return out;
}

Result<std::vector<models::Period>> periodRepository::ListActivity(const ctx::Context&,
                                                                   const models::Activity& activity) {
  return listBy(activityIdIdx, activity.ID);
}

Result<std::vector<models::Period>> periodRepository::ListUser(const ctx::Context&, const models::User& user) {
  return listBy(userIdIdx, user.ID);
}

Status periodRepository::Remove(const ctx::Context&, const models::Period& period) {
  return db->Update([&](kv::Tx& tx) -> Status {
    auto b = recordBucket(tx, kPeriodBucket);
    if (!b) return twerrors::Fail(b.error());
    if (auto st = b->Delete(period.ID); !st) return st;
    return unIndex(tx, period);
  });
}

Result<models::Period> periodRepository::Update(const ctx::Context&, const models::Period& period,
                                                const std::vector<models::PeriodUpdate>& updates,
                                                const repositories::Rescorer& rescore,
                                                const repositories::Preparer& prepare) {
  // The caller's copy only fills in what the stored value lacks (ShouldReScore, never
  // stored, at least); it is not copied whole.
  models::Period current;
  current.ID = period.ID;
  auto st = db->Update([&](kv::Tx& tx) -> Status {
    auto b = recordBucket(tx, kPeriodBucket);
    if (!b) return twerrors::Fail(b.error());
    auto raw = b->Get(period.ID);
    if (!raw) return twerrors::Fail(raw.error());
    if (!*raw) return twerrors::Fail(twerrors::NotFound("Period"));
    // From here on the stored state counts; only ShouldReScore (never stored) survives.
    if (auto dec = codec::DecodeOver(**raw, period, current); !dec) return dec;
    auto applied = repositories::ApplyPrepared(prepare, current, updates);
    if (!applied) return twerrors::Fail(applied.error());
    const bool changed = *applied;
    if (!changed) return twerrors::Fail(errUnchanged);
    if (current.ShouldReScore && rescore) {
      auto rescored = rescore(current);
      if (!rescored) return twerrors::Fail(rescored.error());
      if (rescored->ID != current.ID) return twerrors::Fault("period: re-scoring changed the period's ID");
      const bool flag = current.ShouldReScore;
      current = std::move(*rescored);
      current.ShouldReScore = flag;
    }
    auto data = codec::Encode(current);
    if (!data) return twerrors::Fail(data.error());
    if (auto put = b->Put(current.ID, *data); !put) return put;
    return index(tx, current);
  });
  if (!st && !st.error().SameAs(errUnchanged)) return twerrors::Fail(st.error());
  return current;
}

}  // namespace tidewren::bolt
