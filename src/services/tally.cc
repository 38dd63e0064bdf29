// Summaries of periods and the day-by-day tally of a user's logs.
#include "services/tally.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "chrono/civil.h"

namespace tidewren::services {
namespace {

using models::LogTally;

void add(LogTally& tally, std::int64_t logs, std::int64_t score) {
  tally.LogCount += logs;
  tally.Score = static_cast<std::int64_t>(static_cast<std::uint64_t>(tally.Score) + static_cast<std::uint64_t>(score));
}

// The period's lists as stored, a null list as an empty one (views into the period).
std::span<const models::PeriodGoal> goalsOf(const models::Period& p) {
  return p.Goals ? std::span<const models::PeriodGoal>(*p.Goals) : std::span<const models::PeriodGoal>();
}
std::span<const models::PeriodLog> logsOf(const models::Period& p) {
  return p.Logs ? std::span<const models::PeriodLog>(*p.Logs) : std::span<const models::PeriodLog>();
}

std::int64_t totalOf(const models::PeriodLog& log) { return log.Score ? log.Score->Total : 0; }

// The running state of one activity's days while the day entries go by in order.
struct runState {
  std::int64_t last = 0, run = 0, longest = 0;
  bool seen = false;

  void day(std::int64_t d) {
    run = seen && last == d - 1 ? run + 1 : 1;
    longest = std::max(longest, run);
    last = d;
    seen = true;
  }
  std::int64_t current(std::int64_t to) const { return seen && (last == to || last == to - 1) ? run : 0; }
};

}  // namespace

void Count(LogTally& tally, const models::PeriodLog& log) { add(tally, 1, totalOf(log)); }

models::PeriodSummary Summarise(const models::Period& period) {
  models::PeriodSummary out;
  std::unordered_map<std::string_view, std::size_t> goals;
  out.Goals.reserve(goalsOf(period).size());
  for (const models::PeriodGoal& g : goalsOf(period)) {
    goals.emplace(g.ID, out.Goals.size());  // the first goal of an ID takes its logs
    out.Goals.push_back({.GoalID = g.ID});
  }
  for (const models::PeriodLog& log : logsOf(period)) {
    Count(out.Logs, log);
    if (auto g = goals.find(log.GoalID); g != goals.end()) Count(out.Goals[g->second].Logs, log);
  }
  return out;
}

Runs RunsOf(std::span<const std::int64_t> days, std::int64_t to) {
  runState s;
  for (std::int64_t d : days) s.day(d);
  return {.current = s.current(to), .longest = s.longest};
}

models::DaysReport TallyDays(std::span<const models::Period> periods, const chrono::Zone& zone, std::int64_t from,
                             std::int64_t to) {
  models::DaysReport out{.From = from, .To = to};
  // The activities of every goal, numbered in ID order.
  std::vector<std::string_view> activities;
  for (const models::Period& p : periods) {
    for (const models::PeriodGoal& g : goalsOf(p)) {
      activities.push_back(g.ActivityID);
    }
  }
  std::sort(activities.begin(), activities.end());
  activities.erase(std::unique(activities.begin(), activities.end()), activities.end());
  std::unordered_map<std::string_view, std::uint32_t> activityIndex;
  activityIndex.reserve(activities.size());
  for (std::size_t i = 0; i < activities.size(); ++i) activityIndex.emplace(activities[i], static_cast<std::uint32_t>(i));

  // One entry per log of a goal in range: (day << 32 | activity, score); the day totals apart.
  constexpr std::uint32_t kNoActivity = ~std::uint32_t{0};
  std::vector<LogTally> dayTotals(static_cast<std::size_t>(to - from + 1));
  std::vector<std::pair<std::uint64_t, std::int64_t>> entries;
  std::unordered_map<std::string_view, std::uint32_t> goalActivity;
  for (const models::Period& p : periods) {
    if (logsOf(p).empty()) continue;
    goalActivity.clear();
    for (const models::PeriodGoal& g : goalsOf(p)) {
      goalActivity.emplace(g.ID, activityIndex.at(g.ActivityID));
    }
    for (const models::PeriodLog& log : logsOf(p)) {
      const std::int64_t unix = log.Date.Unix();
      const std::int64_t day = chrono::FloorDiv(unix + zone.OffsetAt(unix), 86400);
      if (day < from || day > to) continue;
      const auto index = static_cast<std::uint64_t>(day - from);
      Count(dayTotals[index], log);
      auto g = goalActivity.find(log.GoalID);
      const std::uint32_t activity = g == goalActivity.end() ? kNoActivity : g->second;
      if (activity != kNoActivity) entries.emplace_back(index << 32 | activity, totalOf(log));
    }
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  // Days in order, each with its activities in ID order; the runs follow the days.
  std::vector<runState> runs(activities.size());
  std::size_t e = 0;
  for (std::size_t index = 0; index < dayTotals.size(); ++index) {
    if (dayTotals[index].LogCount == 0) continue;
    models::Day& day = out.Days.emplace_back(models::Day{.Date = from + static_cast<std::int64_t>(index),
                                                         .Logs = dayTotals[index]});
    while (e < entries.size() && (entries[e].first >> 32) == index) {
      const auto activity = static_cast<std::uint32_t>(entries[e].first);
      models::DayActivity& a = day.Activities.emplace_back(models::DayActivity{.ActivityID = std::string(activities[activity])});
      for (; e < entries.size() && entries[e].first == (index << 32 | activity); ++e) add(a.Logs, 1, entries[e].second);
      runs[activity].day(day.Date);
    }
  }
  for (std::size_t i = 0; i < activities.size(); ++i) {
    if (!runs[i].seen) continue;
    out.Streaks.push_back({.ActivityID = std::string(activities[i]),
                           .Current = runs[i].current(to),
                           .Longest = runs[i].longest,
                           .LastDay = runs[i].last});
  }
  return out;
}

}  // namespace tidewren::services
