// Counting logs: a period's summary, and a user's logs by local calendar day with their streaks.
#pragma once

#include <cstdint>
#include <span>

#include "chrono/zone.h"
#include "models/days.h"
#include "models/period.h"
#include "models/summary.h"

namespace tidewren::services {

// Adds one log's score total (null: 0) to the tally; the sum wraps as the totals do.
void Count(models::LogTally& tally, const models::PeriodLog& log);

// What the period's logs come to, per goal in goal order and in total (models::PeriodSummary).
models::PeriodSummary Summarise(const models::Period& period);

// The logs of `periods` whose date falls, in `zone`, on a day in [from, to] (day counts), by
// day and by the activity of their goal, with each activity's runs of days as of `to`
// (models::DaysReport, its TZ left empty). Linear in the logs and goals, and in the days of
// the range; a day's activities sorted by ID.
models::DaysReport TallyDays(std::span<const models::Period> periods, const chrono::Zone& zone, std::int64_t from,
                             std::int64_t to);

// The runs of one activity's days (ascending, no repeats, inside the range ending `to`):
// the longest, and the current one, which ends on `to`, or on the day before when `to` has
// no log yet; 0 when neither has one.
struct Runs {
  std::int64_t current = 0, longest = 0;
};
Runs RunsOf(std::span<const std::int64_t> days, std::int64_t to);

}  // namespace tidewren::services
