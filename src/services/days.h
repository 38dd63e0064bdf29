// A user's logs over every period, by calendar day of a time zone, with streaks per activity.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "chrono/zone.h"
#include "database/database.h"
#include "models/days.h"
#include "models/user.h"
#include "twerrors/twerrors.h"

namespace tidewren::services {

// Shared by all requests; holds nothing that changes after construction.
class DaysService {
 public:
  // The longest range a report may cover, in days, both ends included.
  static constexpr std::int64_t kMostDays = 400;

  // `zone_dir`: the zone database the names are looked up in.
  explicit DaysService(std::shared_ptr<database::Database> db, std::string zone_dir = std::string(chrono::kZoneDir));

  // The owner's logs whose date falls on a day from `from` to `to` ("YYYY-MM-DD", both
  // included) in the zone `tz` (an IANA name; empty: "UTC"), read from one snapshot of the
  // owner's periods (TallyDays). 400 for a date that is not one, `from` after `to`, a range of
  // more than kMostDays days, or a name that is no zone of the database.
  // REQUIRES: a thread that may block (the periods are read from the store).
  [[nodiscard]] twerrors::Result<models::DaysReport> Report(const models::User& owner, std::string_view from,
                                                            std::string_view to, std::string_view tz) const;

 private:
  const std::shared_ptr<database::Database> db_;
  const std::string zone_dir_;
};

}  // namespace tidewren::services
