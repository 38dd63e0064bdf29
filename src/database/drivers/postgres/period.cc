#include "database/drivers/postgres/period.h"

#include <string_view>
#include <unordered_set>

#include "database/drivers/postgres/idempotency.h"
#include "database/drivers/postgres/reads.h"
#include "database/drivers/postgres/records.h"
#include "twerrors/try.h"

namespace tidewren::postgres {

namespace {

constexpr Statement kFind{"tw_period_find", "SELECT data FROM periods WHERE id = $1"};
constexpr Statement kList{"tw_period_list", "SELECT data FROM periods ORDER BY id"};
constexpr Statement kListUser{"tw_period_list_user", "SELECT data FROM periods WHERE user_id = $1 ORDER BY user_seq"};
constexpr Statement kListUserIDs{"tw_period_list_user_ids",
                                 "SELECT id FROM periods WHERE user_id = $1 ORDER BY user_seq"};
constexpr Statement kListActivity{"tw_period_list_activity",
                                  "SELECT p.data FROM period_goal_activities g JOIN periods p ON p.id = g.period_id "
                                  "WHERE g.activity_id = $1 ORDER BY g.seq"};
constexpr Statement kUpsert{"tw_period_upsert",
                            "INSERT INTO periods AS p (id, user_id, user_seq, data) "
                            "VALUES ($1, $2, nextval('index_seq'), $3) "
                            "ON CONFLICT (id) DO UPDATE SET data = EXCLUDED.data, user_id = EXCLUDED.user_id, "
                            "user_seq = CASE WHEN p.user_id = EXCLUDED.user_id THEN p.user_seq ELSE EXCLUDED.user_seq END"};
constexpr Statement kWrite{"tw_period_write", "UPDATE periods SET data = $2 WHERE id = $1"};
// Makes $2 the goal activities of period $1: a pair that stays keeps its place in the
// activity's list, a new pair goes to the end.
constexpr Statement kSetGoalActivities{
    "tw_period_set_goal_activities",
    "WITH gone AS (DELETE FROM period_goal_activities WHERE period_id = $1::bytea AND activity_id <> ALL ($2::bytea[])) "
    "INSERT INTO period_goal_activities (period_id, activity_id, seq) "
    "SELECT $1::bytea, a, nextval('index_seq') FROM unnest($2::bytea[]) AS a "
    "ON CONFLICT (period_id, activity_id) DO NOTHING"};
// Taken on the activities a write adds goals for: a removal of one of them (activity.cc)
// waits for this transaction and then sees its goals, or this one waits for the removal.
constexpr Statement kLockActivities{"tw_period_lock_activities",
                                    "SELECT 1 FROM activities WHERE id = ANY ($1::bytea[]) ORDER BY id FOR KEY SHARE"};
constexpr Statement kLockForUpdate{"tw_period_lock_update", "SELECT data FROM periods WHERE id = $1 FOR UPDATE"};
constexpr Statement kRemove{"tw_period_remove", "DELETE FROM periods WHERE id = $1"};

// The distinct non-empty activity IDs of the goals, in goal order (the embedded index keeps
// no entry for the empty text either).
std::vector<std::string> goalActivities(const models::Period& p) {
  std::vector<std::string> out;
  if (!p.Goals) return out;
  std::unordered_set<std::string_view> seen;
  seen.reserve(p.Goals->size());
  for (const models::PeriodGoal& g : *p.Goals) {
    if (g.ActivityID.empty()) continue;
    if (seen.insert(g.ActivityID).second) out.push_back(g.ActivityID);
  }
  return out;
}

// The items of `a` that `b` lacks.
std::vector<std::string> missingFrom(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::unordered_set<std::string_view> inB(b.begin(), b.end());
  std::vector<std::string> out;
  for (const std::string& s : a) {
    if (!inB.contains(s)) out.push_back(s);
  }
  return out;
}

// Takes the key-share locks of kLockActivities on the activities `ids`.
Status lockActivities(Conn& conn, const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  return done(conn.Exec(kLockActivities, {ByteaArray(ids)}));
}

// Refuses goal activities the embedded index could not hold either.
Status checkGoalActivities(const models::Period& p) {
  if (!p.Goals) return {};
  for (const models::PeriodGoal& g : *p.Goals) {
    TW_TRY(checkIndexValue(g.ActivityID));
  }
  return {};
}

}  // namespace

Status periodRepository::store(Conn& conn, const models::Period& period, std::string_view data,
                               const std::optional<Keys>& before) const {
  TW_TRY(checkIndexValue(period.UserID));
  TW_TRY(checkGoalActivities(period));
  const std::vector<std::string> now = goalActivities(period);
  const bool sameGoals = before && missingFrom(now, before->GoalActivities).empty() &&
                         missingFrom(before->GoalActivities, now).empty();

  if (sameGoals && before->UserID == period.UserID) {
    return done(conn.Exec(kWrite, {period.ID, data}));
  }
  TW_TRY(conn.Exec(kUpsert, {period.ID, period.UserID, data}));
  if (sameGoals) return {};
  // An update has locked what it adds already; an insert may add any of its goals.
  if (!before) {
    TW_TRY(lockActivities(conn, now));
  }
  return done(conn.Exec(kSetGoalActivities, {period.ID, ByteaArray(now)}));
}

Result<models::Period> periodRepository::FindID(std::string_view id) {
  return findRecord<models::Period>(*db, kFind, id, "Period");
}

Status periodRepository::checkPeriodKey(std::string_view id) { return checkKey(id); }

Status periodRepository::Insert(const models::Period& period, const repositories::Receipt* receipt) {
  TW_TRY(checkKey(period.ID));
  TW_ASSIGN(const std::string data, recordcodec::Encode(period));
  return db->Run(receipt ? Mode::kTransaction : Mode::kIdempotentTransaction, [&](Conn& conn) -> Status {
    TW_TRY(store(conn, period, data, std::nullopt));
    return PutKeyFor(conn, receipt, period);
  });
}

Result<std::vector<models::Period>> periodRepository::list(const Statement& st,
                                                           std::initializer_list<std::string_view> params) {
  std::vector<models::Period> out;
  TW_TRY(db->Run(Mode::kStatement, [&](Conn& conn) -> Status {
    TW_ASSIGN(const Rows rows, conn.Exec(st, params));
    TW_ASSIGN(out, decodeAll<models::Period>(rows));
    return {};
  }));
  return out;
}

Result<std::vector<models::Period>> periodRepository::List() { return list(kList, {}); }

Result<std::vector<models::Period>> periodRepository::ListActivity(const models::Activity& activity) {
  if (!listable(activity.ID)) return std::vector<models::Period>();
  return list(kListActivity, {activity.ID});
}

Result<std::vector<models::Period>> periodRepository::ListUser(const models::User& user) {
  if (!listable(user.ID)) return std::vector<models::Period>();
  return list(kListUser, {user.ID});
}

Result<std::vector<std::string>> periodRepository::ListUserIDs(const models::User& user) {
  std::vector<std::string> out;
  if (!listable(user.ID)) return out;
  TW_TRY(db->Run(Mode::kStatement, [&](Conn& conn) -> Status {
    TW_ASSIGN(const Rows rows, conn.Exec(kListUserIDs, {user.ID}));
    out.reserve(static_cast<std::size_t>(rows.Count()));
    for (int i = 0; i < rows.Count(); ++i) out.emplace_back(rows.Bytes(i, 0));
    return {};
  }));
  return out;
}

Status periodRepository::Remove(const models::Period& period) {
  // Its goal activities go with it (ON DELETE CASCADE), in the same statement.
  return db->Run(Mode::kStatement, [&](Conn& conn) -> Status {
    return done(conn.Exec(kRemove, {period.ID}));
  });
}

Status periodRepository::lockStored(Conn& conn, std::string_view id, const repositories::Condition* condition,
                                    models::Period& into) const {
  TW_ASSIGN(const Rows rows, conn.Exec(kLockForUpdate, {id}));
  if (rows.Count() == 0) return twerrors::Fail(twerrors::NotFound("Period"));
  into = models::Period{};
  TW_TRY(recordcodec::Decode(rows.Bytes(0, 0), into));
  return repositories::CheckCondition(condition, into);
}

Result<models::Period> periodRepository::RemoveChecked(std::string_view id, const repositories::Condition* condition,
                                                       const repositories::Receipt* receipt) {
  models::Period stored;
  TW_TRY(db->Run(Mode::kTransaction, [&](Conn& conn) -> Status {
    TW_TRY(lockStored(conn, id, condition, stored));
    TW_TRY(conn.Exec(kRemove, {id}));
    return PutKeyFor(conn, receipt, stored);
  }));
  return stored;
}

Result<models::Period> periodRepository::Update(std::string_view id, const repositories::PeriodChange& change,
                                                const repositories::Condition* condition,
                                                const repositories::Receipt* receipt) {
  models::Period current;
  TW_TRY(db->Run(Mode::kTransaction, [&](Conn& conn) -> Status {
    // Updates of one period queue on this row lock, across processes too; each then reads
    // the latest committed state.
    TW_TRY(lockStored(conn, id, condition, current));
    const Keys before{current.UserID, goalActivities(current)};
    // Its reads (activities for scoring) run in this transaction, on this connection.
    connReads reads(conn);
    TW_ASSIGN(const bool changed, change(current, reads));
    // Without a change the commit only lets go of the lock (and stores the key).
    if (!changed) return PutKeyFor(conn, receipt, current);
    if (current.ID != id) return twerrors::Fail(Fault("period: the change gave the period another ID"));
    // Activities newly named by goals stay until the commit: a removal of one of them waits.
    TW_TRY(lockActivities(conn, missingFrom(goalActivities(current), before.GoalActivities)));
    TW_ASSIGN(const std::string data, recordcodec::Encode(current));
    TW_TRY(store(conn, current, data, before));
    return PutKeyFor(conn, receipt, current);
  }));
  return current;
}

}  // namespace tidewren::postgres
