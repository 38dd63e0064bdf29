/*
 * Encodes the new records first, then reads the store to build one write holding an ID check,
 * index changes and record data for each of them. Activities come first, then periods, and both
 * loops pair a record with its encoded bytes by position. An ID already stored, or an error from
 * encoding, a bucket or an index, ends the import with that error instead of a partial write.
 */
#include "database/drivers/bolt/import.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "database/drivers/bolt/codec.h"
#include "database/drivers/bolt/errors.h"
#include "database/drivers/bolt/period.h"
#include "database/drivers/bolt/prepared.h"
#include "database/drivers/bolt/records.h"
#include "twerrors/try.h"

namespace tidewren::bolt {

Status importRepository::InsertAll(const ctx::Context&, const std::vector<models::Activity>& activities,
                                   const std::vector<models::Period>& periods) {
  // Encoded once: the records do not depend on what is stored.
  std::vector<std::string> activityData, periodData;
  activityData.reserve(activities.size());
  periodData.reserve(periods.size());
  for (const models::Activity& a : activities) {
    TW_ASSIGN(std::string data, codec::Encode(a));
    activityData.push_back(std::move(data));
  }
  for (const models::Period& p : periods) {
    TW_ASSIGN(std::string data, codec::Encode(p));
    periodData.push_back(std::move(data));
  }
  return RunPrepared(*db, [&](kv::Tx& tx) -> Result<std::optional<preparedWrite>> {
    preparedWrite write;
    TW_ASSIGN(const kv::Bucket activityBucket, recordBucket(tx, kActivityBucket));
    TW_ASSIGN(const kv::Bucket periodBucket, recordBucket(tx, kPeriodBucket));
    TW_ASSIGN(const indexTx activityUsers, activityUserIdIdx.WithTx(tx));
    TW_ASSIGN(const indexTx periodUsers, periodUserIdIdx.WithTx(tx));
    TW_ASSIGN(const indexTx periodActivities, periodActivityIdIdx.WithTx(tx));
    for (std::size_t i = 0; i < activities.size(); ++i) {
      const models::Activity& a = activities[i];
      TW_ASSIGN(const std::optional<std::string_view> seen, activityBucket.Get(a.ID));
      if (seen) return twerrors::Fault("import: activity ID " + a.ID + " is taken");
      // The check above holds for this view alone; the expectation of no value carries it over to
      // the commit.
      write.Expect(kActivityBucket, a.ID, std::nullopt);
      // The delta names the user and this ID, not the user's whole ID list, so activities a1 and
      // a2 of one user give two independent additions under the same value.
      TW_ASSIGN(indexDelta delta, activityUsers.Prepare(a.ID, {a.UserID}));
      write.Index(activityUserIdIdx, std::move(delta));
      // The bytes are left in the vector, not moved out, so a repeated run would find them intact.
      write.Put(kActivityBucket, a.ID, activityData[i]);
    }
    for (std::size_t i = 0; i < periods.size(); ++i) {
      const models::Period& p = periods[i];
      TW_ASSIGN(const std::optional<std::string_view> seen, periodBucket.Get(p.ID));
      if (seen) return twerrors::Fault("import: period ID " + p.ID + " is taken");
      write.Expect(kPeriodBucket, p.ID, std::nullopt);
      TW_ASSIGN(indexDelta byUser, periodUsers.Prepare(p.ID, {p.UserID}));
      write.Index(periodUserIdIdx, std::move(byUser));
      // A period is listed under several activities at once here; Prepare fails on a repeated
      // value, which would fail the import.
      TW_ASSIGN(indexDelta byActivity, periodActivities.Prepare(p.ID, GoalActivities(p)));
      write.Index(periodActivityIdIdx, std::move(byActivity));
      write.Put(kPeriodBucket, p.ID, periodData[i]);
    }
    return write;
  });
}

}  // namespace tidewren::bolt
