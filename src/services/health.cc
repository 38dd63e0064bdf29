// Readiness as the store answers it, and the log line of each change.
#include "services/health.h"

#include "log/log.h"

namespace tidewren::services {

twerrors::Status HealthService::Ready() const {
  twerrors::Status ping = db_->Ping();
  const int now = ping ? 1 : 2;
  const int before = last_.exchange(now);
  if (before != now && !ping) log::Println({"readiness: the database does not answer:", ping.error().Text()});
  if (before == 2 && ping) log::Println({"readiness: the database answers again"});
  return ping;
}

}  // namespace tidewren::services
