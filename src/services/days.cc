// The rules of a day report: the range and the zone, then the tally of one read of the periods.
#include "services/days.h"

#include <utility>
#include <vector>

#include "chrono/date.h"
#include "services/tally.h"
#include "twerrors/try.h"

namespace tidewren::services {
namespace {

using twerrors::Result;

Result<std::int64_t> dateOf(std::string_view text, std::string_view key) {
  auto day = chrono::ParseDate(text);
  if (!day) {
    return twerrors::Fail(twerrors::New(400, "\"" + std::string(key) + "\" must be a date written YYYY-MM-DD"));
  }
  return *day;
}

}  // namespace

DaysService::DaysService(std::shared_ptr<database::Database> db, std::string zone_dir)
    : db_(std::move(db)), zone_dir_(std::move(zone_dir)) {}

Result<models::DaysReport> DaysService::Report(const models::User& owner, std::string_view from, std::string_view to,
                                               std::string_view tz) const {
  TW_ASSIGN(const std::int64_t first, dateOf(from, "from"));
  TW_ASSIGN(const std::int64_t last, dateOf(to, "to"));
  if (first > last) return twerrors::Fail(twerrors::New(400, "\"from\" is after \"to\""));
  if (last - first + 1 > kMostDays) {
    return twerrors::Fail(twerrors::New(400, "A range holds at most " + std::to_string(kMostDays) + " days"));
  }
  const std::string_view name = tz.empty() ? std::string_view("UTC") : tz;
  auto zone = chrono::Zone::Load(name, zone_dir_);
  if (!zone) return twerrors::Fail(twerrors::New(400, "Unknown time zone"));
  TW_ASSIGN(const std::vector<models::Period> periods, db_->Periods().ListUser(owner));
  models::DaysReport report = TallyDays(periods, *zone, first, last);
  report.TZ = std::string(name);
  return report;
}

}  // namespace tidewren::services
