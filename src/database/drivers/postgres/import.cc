#include "database/drivers/postgres/import.h"

#include "database/drivers/postgres/idempotency.h"

#include <string>
#include <vector>

#include "recordcodec/codec.h"
#include "twerrors/try.h"

namespace tidewren::postgres {

Status importRepository::InsertAll(const std::vector<models::Activity>& newActivities,
                                   const std::vector<models::Period>& newPeriods,
                                   const repositories::Receipt* receipt) {
  std::vector<std::string> activityData, periodData;
  activityData.reserve(newActivities.size());
  periodData.reserve(newPeriods.size());
  for (const models::Activity& a : newActivities) {
    TW_ASSIGN(std::string data, recordcodec::Encode(a));
    activityData.push_back(std::move(data));
  }
  for (const models::Period& p : newPeriods) {
    TW_ASSIGN(std::string data, recordcodec::Encode(p));
    periodData.push_back(std::move(data));
  }
  // The activities first: a period's goals lock the activities they name.
  return db->Run(receipt ? Mode::kTransaction : Mode::kIdempotentTransaction, [&](Conn& conn) -> Status {
    for (std::size_t i = 0; i < newActivities.size(); ++i) {
      TW_TRY(activities.InsertIn(conn, newActivities[i], activityData[i]));
    }
    for (std::size_t i = 0; i < newPeriods.size(); ++i) {
      TW_TRY(periods.InsertIn(conn, newPeriods[i], periodData[i]));
    }
    if (!receipt) return {};
    return PutKey(conn, receipt->Key, receipt->Keep);
  });
}

}  // namespace tidewren::postgres
