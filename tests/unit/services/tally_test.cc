// The arithmetic of period summaries, of logs by local day, and of runs of days.
#include "services/tally.h"

#include <gtest/gtest.h>

#include <vector>

#include "chrono/date.h"
#include "chrono/time.h"

namespace tidewren::services {
namespace {

std::int64_t D(const char* text) { return *chrono::ParseDate(text); }

TEST(RunsOf, CurrentEndsOnToOrTheDayBefore) {
  struct Case {
    std::vector<const char*> days;
    const char* to;
    Runs want;
  };
  const Case cases[] = {
      {{"2026-01-01"}, "2026-01-01", {1, 1}},
      {{"2026-01-01", "2026-01-02", "2026-01-03"}, "2026-01-03", {3, 3}},
      {{"2026-01-01", "2026-01-02", "2026-01-03"}, "2026-01-04", {3, 3}},  // today has no log yet
      {{"2026-01-01", "2026-01-02", "2026-01-03"}, "2026-01-05", {0, 3}},  // two days without: broken
      {{"2026-01-01", "2026-01-02", "2026-01-04"}, "2026-01-04", {1, 2}},
      {{"2026-01-01", "2026-01-03", "2026-01-04", "2026-01-05", "2026-01-07"}, "2026-01-08", {1, 3}},
      {{"2024-02-28", "2024-02-29", "2024-03-01"}, "2024-03-01", {3, 3}},  // across a leap day
      {{"2025-12-31", "2026-01-01"}, "2026-01-01", {2, 2}},
  };
  for (const Case& k : cases) {
    std::vector<std::int64_t> days;
    for (const char* d : k.days) days.push_back(D(d));
    Runs got = RunsOf(days, D(k.to));
    EXPECT_EQ(got.current, k.want.current) << k.days.back() << " to " << k.to;
    EXPECT_EQ(got.longest, k.want.longest) << k.days.back() << " to " << k.to;
  }
}

models::PeriodLog Log(const char* date, std::string goal, std::optional<std::int64_t> total) {
  models::PeriodLog log;
  log.Date = *chrono::ParseRFC3339(date);
  log.GoalID = std::move(goal);
  if (total) log.Score = models::Score{.Total = *total};
  return log;
}

models::Period Period(std::vector<std::pair<std::string, std::string>> goals, std::vector<models::PeriodLog> logs) {
  models::Period p;
  p.Goals.emplace();
  for (auto& [id, activity] : goals) p.Goals->push_back({.ID = id, .ActivityID = activity});
  p.Logs = std::move(logs);
  return p;
}

TEST(Summarise, CountsEveryGoalInOrderAndStrayLogsInTheTotalOnly) {
  models::Period p = Period({{"G2", "A"}, {"G1", "B"}, {"G3", "A"}},
                            {Log("2026-01-01T10:00:00Z", "G1", 5), Log("2026-01-02T10:00:00Z", "G1", std::nullopt),
                             Log("2026-01-02T10:00:00Z", "G2", -3), Log("2026-01-02T10:00:00Z", "gone", 100)});
  models::PeriodSummary s = Summarise(p);
  EXPECT_EQ(s.Logs, (models::LogTally{4, 102}));
  ASSERT_EQ(s.Goals.size(), 3u);
  EXPECT_EQ(s.Goals[0], (models::GoalSummary{"G2", {1, -3}}));
  EXPECT_EQ(s.Goals[1], (models::GoalSummary{"G1", {2, 5}}));
  EXPECT_EQ(s.Goals[2], (models::GoalSummary{"G3", {0, 0}}));
  EXPECT_EQ(Summarise(models::Period{}), models::PeriodSummary{});
}

TEST(TallyDays, PlacesLogsOnTheZonesDaysAcrossPeriods) {
  auto berlin = chrono::Zone::Load("Europe/Berlin");
  ASSERT_TRUE(berlin);
  std::vector<models::Period> periods = {
      Period({{"G1", "B"}, {"G2", "A"}},
             {// 23:30Z on the 28th is 01:30 on the 29th in Berlin (winter time, +1).
              Log("2026-03-28T23:30:00Z", "G1", 1),
              // 22:30Z on the 29th is 00:30 on the 30th: summer time began that night (+2).
              Log("2026-03-29T22:30:00Z", "G1", 2),
              // 21:59Z on the 29th is 23:59 on the 29th.
              Log("2026-03-29T21:59:00Z", "G2", 4),
              Log("2026-03-29T12:00:00Z", "removed", 8),
              Log("2026-03-31T12:00:00+05:00", "G2", 16),  // the log's own offset plays no part
              Log("2026-04-02T12:00:00Z", "G2", 32)}),     // after `to`
      Period({{"G9", "A"}}, {Log("2026-03-27T23:00:00Z", "G9", 64)}),  // 00:00 on the 28th
  };
  models::DaysReport r = TallyDays(periods, *berlin, D("2026-03-28"), D("2026-04-01"));
  ASSERT_EQ(r.Days.size(), 4u);
  EXPECT_EQ(r.Days[0], (models::Day{D("2026-03-28"), {1, 64}, {{"A", {1, 64}}}}));
  EXPECT_EQ(r.Days[1], (models::Day{D("2026-03-29"), {3, 13}, {{"A", {1, 4}}, {"B", {1, 1}}}}));
  EXPECT_EQ(r.Days[2], (models::Day{D("2026-03-30"), {1, 2}, {{"B", {1, 2}}}}));
  EXPECT_EQ(r.Days[3], (models::Day{D("2026-03-31"), {1, 16}, {{"A", {1, 16}}}}));
  ASSERT_EQ(r.Streaks.size(), 2u);
  // A: 28, 29, 31; `to` (1 April) has none, so the current run is the one ending on the 31st.
  EXPECT_EQ(r.Streaks[0], (models::Streak{"A", 1, 2, D("2026-03-31")}));
  EXPECT_EQ(r.Streaks[1], (models::Streak{"B", 0, 2, D("2026-03-30")}));

  models::DaysReport utc = TallyDays(periods, chrono::Zone(), D("2026-03-28"), D("2026-03-28"));
  ASSERT_EQ(utc.Days.size(), 1u);
  EXPECT_EQ(utc.Days[0], (models::Day{D("2026-03-28"), {1, 1}, {{"B", {1, 1}}}}));
}

}  // namespace
}  // namespace tidewren::services
