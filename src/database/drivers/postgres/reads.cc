#include "database/drivers/postgres/reads.h"

#include "database/drivers/postgres/records.h"
#include "twerrors/try.h"

namespace tidewren::postgres {

namespace {

// An activity a change read stays until the change commits: its removal waits. Its updates
// (FOR NO KEY UPDATE) do not.
constexpr Statement kFindActivity{"tw_reads_activity", "SELECT data FROM activities WHERE id = $1 FOR KEY SHARE"};

}  // namespace

Result<models::Activity> connReads::FindActivity(std::string_view id) {
  models::Activity activity;
  TW_ASSIGN(const bool found, findInto(conn_, kFindActivity, id, activity));
  if (!found) return twerrors::Fail(twerrors::NotFound("Activity"));
  return activity;
}

}  // namespace tidewren::postgres
