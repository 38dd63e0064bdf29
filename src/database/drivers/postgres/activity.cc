#include "database/drivers/postgres/activity.h"

#include "database/drivers/postgres/idempotency.h"
#include "database/drivers/postgres/records.h"
#include "twerrors/try.h"

namespace tidewren::postgres {

namespace {

constexpr Statement kFind{"tw_activity_find", "SELECT data FROM activities WHERE id = $1"};
constexpr Statement kList{"tw_activity_list", "SELECT data FROM activities ORDER BY id"};
constexpr Statement kListUser{"tw_activity_list_user",
                              "SELECT data FROM activities WHERE user_id = $1 ORDER BY user_seq"};
// An existing ID is overwritten. Its user_seq is kept while the user stays the same, so the
// activity holds its place in the list: with number 7 under u1, a save under u1 keeps 7, and a
// save under u2 takes the new number and goes behind u2's earlier ones. nextval runs even when the
// old number is kept, so gaps are normal.
constexpr Statement kInsert{"tw_activity_insert",
                            "INSERT INTO activities AS a (id, user_id, user_seq, data) "
                            "VALUES ($1, $2, nextval('index_seq'), $3) "
                            "ON CONFLICT (id) DO UPDATE SET data = EXCLUDED.data, user_id = EXCLUDED.user_id, "
                            "user_seq = CASE WHEN a.user_id = EXCLUDED.user_id THEN a.user_seq ELSE EXCLUDED.user_seq END"};
constexpr Statement kRemove{"tw_activity_remove", "DELETE FROM activities WHERE id = $1"};
// Updates of one activity queue here. NO KEY UPDATE leaves the row open to the key-share
// locks of period writes that add a goal for it (period.cc), which only a removal must stop.
constexpr Statement kLockForUpdate{"tw_activity_lock_update",
                                   "SELECT data FROM activities WHERE id = $1 FOR NO KEY UPDATE"};
// Changes data alone; user_id and user_seq stay, so a change of owner has to go through kInsert.
constexpr Statement kWrite{"tw_activity_write", "UPDATE activities SET data = $2 WHERE id = $1"};
// A removal waits for every uncommitted period write that adds a goal for the activity, and
// holds off those that come later, until it ends.
constexpr Statement kLockForRemoval{"tw_activity_lock_removal", "SELECT 1 FROM activities WHERE id = $1 FOR UPDATE"};
// Counts goals in periods of the given user only. One row is enough to know the activity is in
// use, hence the LIMIT.
constexpr Statement kInUse{"tw_activity_in_use",
                           "SELECT 1 FROM period_goal_activities g JOIN periods p ON p.id = g.period_id "
                           "WHERE g.activity_id = $1 AND p.user_id = $2 LIMIT 1"};

}  // namespace

Result<models::Activity> activityRepository::FindID(std::string_view id) {
  return findRecord<models::Activity>(*db, kFind, id, "Activity");
}

Status activityRepository::Insert(const models::Activity& activity, const repositories::Receipt* receipt) {
  TW_TRY(checkKey(activity.ID));
  TW_TRY(checkIndexValue(activity.UserID));
  TW_ASSIGN(const std::string data, recordcodec::Encode(activity));
  return db->Run(receipt ? Mode::kTransaction : Mode::kStatement, [&](Conn& conn) -> Status {
    TW_TRY(conn.Exec(kInsert, {activity.ID, activity.UserID, data}));
    return PutKeyFor(conn, receipt, activity);
  });
}

Status activityRepository::InsertIn(Conn& conn, const models::Activity& activity, std::string_view data) const {
  TW_TRY(checkKey(activity.ID));
  TW_TRY(checkIndexValue(activity.UserID));
  return done(conn.Exec(kInsert, {activity.ID, activity.UserID, data}));
}

Result<std::vector<models::Activity>> activityRepository::list(const Statement& st,
                                                               std::initializer_list<std::string_view> params) {
  std::vector<models::Activity> out;
  TW_TRY(db->Run(Mode::kStatement, [&](Conn& conn) -> Status {
    TW_ASSIGN(const Rows rows, conn.Exec(st, params));
    TW_ASSIGN(out, decodeAll<models::Activity>(rows));
    return {};
  }));
  return out;
}

Result<std::vector<models::Activity>> activityRepository::List() { return list(kList, {}); }

Result<std::vector<models::Activity>> activityRepository::ListUser(const models::User& user) {
  if (!listable(user.ID)) return std::vector<models::Activity>();
  return list(kListUser, {user.ID});
}

Status activityRepository::Remove(const models::Activity& activity) {
  return db->Run(Mode::kStatement, [&](Conn& conn) -> Status {
    return done(conn.Exec(kRemove, {activity.ID}));
  });
}

Status activityRepository::RemoveUnused(const models::Activity& activity, const repositories::Condition* condition,
                                        const repositories::Receipt* receipt) {
  return db->Run(receipt ? Mode::kTransaction : Mode::kIdempotentTransaction, [&](Conn& conn) -> Status {
    TW_ASSIGN(const Rows locked, conn.Exec(kLockForRemoval, {activity.ID}));
    models::Activity stored = activity;
    if (condition || receipt) {
      // The record as it stands now is the one checked and answered.
      TW_ASSIGN(const Rows rows, conn.Exec(kFind, {activity.ID}));
      if (locked.Count() == 0 || rows.Count() == 0) return twerrors::Fail(twerrors::NotFound("Activity"));
      TW_TRY(recordcodec::Decode(rows.Bytes(0, 0), stored));
      TW_TRY(repositories::CheckCondition(condition, stored));
    }
    // A statement of its own after the lock, so it sees every goal committed meanwhile.
    TW_ASSIGN(const Rows used, conn.Exec(kInUse, {activity.ID, activity.UserID}));
    if (used.Count() > 0) {
      return twerrors::Fail(twerrors::PreconditionFailed("You cannot delete an activity that's in use."));
    }
    TW_TRY(conn.Exec(kRemove, {activity.ID}));
    return PutKeyFor(conn, receipt, stored);
  });
}

Result<models::Activity> activityRepository::Update(const models::Activity& activity,
                                                    const std::vector<models::ActivityUpdate>& updates,
                                                    const repositories::Condition* condition,
                                                    const repositories::Receipt* receipt) {
  models::Activity current;
  TW_TRY(db->Run(Mode::kTransaction, [&](Conn& conn) -> Status {
    current = activity;
    TW_ASSIGN(const Rows rows, conn.Exec(kLockForUpdate, {current.ID}));
    if (rows.Count() == 0) return twerrors::Fail(twerrors::NotFound("Activity"));
    // From here on the stored state counts, not the caller's.
    TW_TRY(recordcodec::Decode(rows.Bytes(0, 0), current));
    TW_TRY(repositories::CheckCondition(condition, current));
    TW_ASSIGN(const bool changed, current.ApplyUpdates(updates));
    if (changed) {
      TW_ASSIGN(const std::string data, recordcodec::Encode(current));
      TW_TRY(conn.Exec(kWrite, {current.ID, data}));
    }
    // Without a change the commit only lets go of the lock (and stores the key).
    return PutKeyFor(conn, receipt, current);
  }));
  return current;
}

}  // namespace tidewren::postgres
