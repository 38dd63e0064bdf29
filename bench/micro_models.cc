// Micro benchmarks of the model steps that run once per write: a PATCH's list of updates on
// a large period, and the clean-ups. "Before" is ApplyUpdate one update after another (and
// the former clean-ups), "After" the list form. Figures are for reading, never asserted.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "models/period.h"

namespace tidewren {
namespace {

// An ID of `length` bytes like the generated ones: prefix, then a zero-padded number.
std::string FixedID(const char* prefix, int n, int length = 16) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%0*d", prefix, length - static_cast<int>(std::char_traits<char>::length(prefix)), n);
  return buf;
}

models::Period TagPeriod(int tags) {
  models::Period p{.ID = "Pbench000000", .Tags = std::vector<std::string>{}};
  p.Tags->reserve(static_cast<std::size_t>(tags));
  for (int i = 0; i < tags; ++i) p.Tags->push_back("tag" + std::to_string(i));
  return p;
}

models::Period LogPeriod(int logs) {
  models::Period p{.ID = "Pbench000000", .Goals = std::vector<models::PeriodGoal>{{.ID = FixedID("PG", 0), .ActivityID = "A1"}},
                   .Logs = std::vector<models::PeriodLog>{}};
  p.Logs->reserve(static_cast<std::size_t>(logs));
  for (int i = 0; i < logs; ++i) {
    p.Logs->push_back({.Date = chrono::Time(1577836800 + i, 0), .ID = FixedID("L", i), .SubActivityID = FixedID("SA", 1),
                       .GoalID = FixedID("PG", 0), .Description = "morning run #" + std::to_string(i), .Amount = i % 17,
                       .Score = models::Score{.ActivityScore = 2.5, .Amount = i % 17, .Total = 2 * (i % 17)}});
  }
  return p;
}

models::Period GoalPeriod(int goals) {
  models::Period p{.ID = "Pbench000000", .Goals = std::vector<models::PeriodGoal>{}};
  p.Goals->reserve(static_cast<std::size_t>(goals));
  for (int i = 0; i < goals; ++i) {
    p.Goals->push_back({.ID = FixedID("PG", i), .ActivityID = FixedID("A", i, 12), .PointCount = 10,
                        .SubGoals = std::vector<models::PeriodSubGoal>{{.ID = FixedID("PGS", i), .Name = "hills", .Multiplier = 1.5}}});
  }
  return p;
}

// `n` addTag of tags the period lacks.
std::vector<models::PeriodUpdate> AddTags(int n) {
  std::vector<models::PeriodUpdate> u(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) u[static_cast<std::size_t>(i)].AddTag = "new" + std::to_string(i);
  return u;
}

// `n` removeLog spread evenly over `logs` logs.
std::vector<models::PeriodUpdate> RemoveLogs(int n, int logs) {
  std::vector<models::PeriodUpdate> u(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) u[static_cast<std::size_t>(i)].RemoveLog = FixedID("L", static_cast<int>(static_cast<std::int64_t>(i) * logs / n));
  return u;
}

// `n` addGoal for activities no goal has.
std::vector<models::PeriodUpdate> AddGoals(int n) {
  std::vector<models::PeriodUpdate> u(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) u[static_cast<std::size_t>(i)].AddGoal = models::PeriodGoal{.ActivityID = FixedID("B", i, 12), .PointCount = 5};
  return u;
}

// The per-update loop that callers ran before the list form.
twerrors::Result<bool> OneByOne(models::Period& p, const std::vector<models::PeriodUpdate>& updates) {
  bool changed = false;
  for (const auto& u : updates) {
    auto r = p.ApplyUpdate(u, chrono::Time::Now());
    if (!r) return r;
    changed = changed || *r;
  }
  return changed;
}

// Runs the updates on a fresh copy of `base` each iteration; the copy is not timed.
template <bool kAfter>
void RunUpdates(benchmark::State& state, const models::Period& base, const std::vector<models::PeriodUpdate>& updates) {
  for (auto _ : state) {
    state.PauseTiming();
    models::Period p = base;
    state.ResumeTiming();
    auto r = kAfter ? p.ApplyUpdates(updates, chrono::Time::Now) : OneByOne(p, updates);
    if (!r) {
      state.SkipWithError(r.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(p);
    state.PauseTiming();
    p = {};  // freeing is not timed either
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(updates.size()));
}

template <bool kAfter>
void BM_AddTag(benchmark::State& state) {
  static const models::Period base = TagPeriod(1'000'000);
  RunUpdates<kAfter>(state, base, AddTags(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_AddTag<false>)->Name("AddTag_1Mtags/before")->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(5)->Arg(8)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddTag<true>)->Name("AddTag_1Mtags/after")->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(5)->Arg(8)->Arg(1000)->Unit(benchmark::kMillisecond);

template <bool kAfter>
void BM_RemoveLog(benchmark::State& state) {
  static const models::Period base = LogPeriod(50'000);
  RunUpdates<kAfter>(state, base, RemoveLogs(static_cast<int>(state.range(0)), 50'000));
}
BENCHMARK(BM_RemoveLog<false>)->Name("RemoveLog_50klogs/before")->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(5)->Arg(8)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveLog<true>)->Name("RemoveLog_50klogs/after")->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(5)->Arg(8)->Arg(1000)->Unit(benchmark::kMillisecond);

// The PATCH of the load test: the log added last goes, a new one comes.
template <bool kAfter>
void BM_ReplaceLastLog(benchmark::State& state) {
  static const models::Period base = LogPeriod(static_cast<int>(state.range(0)));
  const std::vector<models::PeriodUpdate> updates = {
      {.RemoveLog = base.Logs->back().ID},
      {.AddLog = models::PeriodLog{.ID = "x", .SubActivityID = FixedID("SA", 1), .GoalID = FixedID("PG", 0), .Amount = 3}}};
  RunUpdates<kAfter>(state, base, updates);
}
BENCHMARK(BM_ReplaceLastLog<false>)->Name("RemoveLogAddLog/before")->Arg(50'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceLastLog<true>)->Name("RemoveLogAddLog/after")->Arg(50'000)->Unit(benchmark::kMillisecond);

template <bool kAfter>
void BM_AddGoal(benchmark::State& state) {
  static const models::Period base = GoalPeriod(40'000);
  RunUpdates<kAfter>(state, base, AddGoals(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_AddGoal<false>)->Name("AddGoal_40kgoals/before")->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(5)->Arg(8)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddGoal<true>)->Name("AddGoal_40kgoals/after")->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(5)->Arg(8)->Arg(1000)->Unit(benchmark::kMillisecond);

// The former RemoveDuplicateTags: the kept tags copied into a new list.
void RemoveDuplicateTagsBefore(models::Period& p) {
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> kept;
  kept.reserve(p.Tags->size());
  for (const auto& tag : *p.Tags) {
    if (seen.insert(tag).second) kept.push_back(tag);
  }
  *p.Tags = std::move(kept);
}

// 1,000,000 tags, one in four a repeat; range(0) is the tag length (15 fits the string itself,
// 40 is on the heap).
template <bool kAfter>
void BM_RemoveDuplicateTags(benchmark::State& state) {
  models::Period base{.Tags = std::vector<std::string>{}};
  const std::string pad(static_cast<std::size_t>(state.range(0)) - 9, 'x');
  for (int i = 0; i < 1'000'000; ++i) base.Tags->push_back(pad + std::to_string(100'000'000 + i % 750'000).substr(0, 9));
  for (auto _ : state) {
    state.PauseTiming();
    models::Period p = base;
    state.ResumeTiming();
    if (kAfter) {
      p.RemoveDuplicateTags();
    } else {
      RemoveDuplicateTagsBefore(p);
    }
    benchmark::DoNotOptimize(p);
    state.PauseTiming();
    p = {};
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RemoveDuplicateTags<false>)->Name("RemoveDuplicateTags_1Mtags/before")->Arg(15)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveDuplicateTags<true>)->Name("RemoveDuplicateTags_1Mtags/after")->Arg(15)->Arg(40)->Unit(benchmark::kMillisecond);

// The former RemoveBrokenLogs: a linear goal lookup per log.
void RemoveBrokenLogsBefore(models::Period& p) {
  std::vector<models::PeriodLog> kept;
  for (auto& log : *p.Logs) {
    const models::PeriodGoal* goal = p.Goal(log.GoalID);
    if (goal == nullptr) continue;
    if (!log.SubGoalID.empty() && goal->SubGoal(log.SubGoalID) == nullptr) continue;
    kept.push_back(std::move(log));
  }
  p.Logs = std::move(kept);
}

// 10,000 goals, 50,000 logs spread over them; one log in ten names a goal that is gone.
template <bool kAfter>
void BM_RemoveBrokenLogs(benchmark::State& state) {
  static const models::Period base = [] {
    models::Period p = GoalPeriod(10'000);
    p.Logs = LogPeriod(50'000).Logs;
    for (std::size_t i = 0; i < p.Logs->size(); ++i) (*p.Logs)[i].GoalID = FixedID("PG", static_cast<int>(i % 11'000));
    return p;
  }();
  for (auto _ : state) {
    state.PauseTiming();
    models::Period p = base;
    state.ResumeTiming();
    if (kAfter) {
      p.RemoveBrokenLogs();
    } else {
      RemoveBrokenLogsBefore(p);
    }
    benchmark::DoNotOptimize(p);
    state.PauseTiming();
    p = {};
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RemoveBrokenLogs<false>)->Name("RemoveBrokenLogs_10kgoals_50klogs/before")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveBrokenLogs<true>)->Name("RemoveBrokenLogs_10kgoals_50klogs/after")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tidewren
