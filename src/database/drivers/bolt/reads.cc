/*
 * Reads an activity through the caller's open transaction and turns findInto's false into a
 * NotFound error, so callers get either a decoded record or an error.
 */
#include "database/drivers/bolt/reads.h"

#include "database/drivers/bolt/errors.h"
#include "database/drivers/bolt/records.h"
#include "twerrors/try.h"

namespace tidewren::bolt {

twerrors::Result<models::Activity> txReads::FindActivity(std::string_view id) {
  models::Activity activity;
  TW_ASSIGN(const bool found, findInto(tx_, kActivityBucket, id, activity));
  if (!found) return twerrors::Fail(twerrors::NotFound("Activity"));
  return activity;
}

}  // namespace tidewren::bolt
