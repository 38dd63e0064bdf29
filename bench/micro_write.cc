// Micro benchmarks of one heavy write: what its preparation costs on the caller's thread, and
// what is left for the single writer. Figures are for reading, never asserted.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "database/drivers/bolt/db.h"
#include "database/drivers/bolt/idx.h"
#include "database/drivers/bolt/kv.h"
#include "internal/generate/id.h"
#include "services/scoring.h"

namespace tidewren {
namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kStart = 1577836800;  // 2020-01-01

std::filesystem::path TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tw-bench-write-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

std::vector<std::string> DistinctIDs(std::size_t n) {
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(generate::ID("A", 12));
  return out;
}

// A period with `goals` goals naming distinct activities, as a create with that many goals makes.
models::Period ManyGoals(std::size_t goals) {
  models::Period p;
  p.ID = generate::ID("P", 12);
  p.UserID = "bench";
  p.Tags.emplace();
  p.Goals.emplace();
  p.Logs.emplace();
  for (const std::string& a : DistinctIDs(goals)) p.Goals->push_back({generate::ID("PG", 16), a, 1, std::vector<models::PeriodSubGoal>{}});
  return p;
}

// The index deltas of a record taking `n` new values: worked out on a snapshot (the caller's
// share), then applied in one durable write (the writer's share, its commit included).
void BM_IndexDelta(benchmark::State& state) {
  const auto dir = TempDir();
  auto store = bolt::kv::Store::Open((dir / "idx.db").string(), 0700, std::chrono::seconds(5));
  if (!store) std::abort();
  auto idx = bolt::newIndex(**store, {"_idx", "Bench", "Values"});
  if (!idx) std::abort();
  const std::vector<std::string> values = DistinctIDs(static_cast<std::size_t>(state.range(0)));
  double prepare = 0, apply = 0;
  for (auto _ : state) {
    const std::string id = generate::ID("P", 12);
    const auto t0 = std::chrono::steady_clock::now();
    auto st = (*store)->View([&](bolt::kv::Tx& snapshot) -> twerrors::Status {
      auto itx = idx->WithTx(snapshot);
      if (!itx) return twerrors::Fail(itx.error());
      auto delta = itx->Prepare(id, values);
      if (!delta) return twerrors::Fail(delta.error());
      const auto t1 = std::chrono::steady_clock::now();
      prepare += std::chrono::duration<double>(t1 - t0).count();
      auto done = (*store)->Update([&](bolt::kv::Tx& tx) -> twerrors::Status {
        auto w = idx->WithTx(tx);
        if (!w) return twerrors::Fail(w.error());
        return w->Apply(*delta);
      });
      apply += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
      return done;
    });
    if (!st) state.SkipWithError(st.error().Text().c_str());
  }
  state.counters["prepare_ms"] = benchmark::Counter(prepare * 1e3 / static_cast<double>(state.iterations()));
  state.counters["writer_ms"] = benchmark::Counter(apply * 1e3 / static_cast<double>(state.iterations()));
  store->reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_IndexDelta)->Arg(1000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(10);

// A whole create of a period with that many goals through the repository (one durable write).
void BM_CreatePeriodManyGoals(benchmark::State& state) {
  const auto dir = TempDir();
  auto db = bolt::Init({"bolt", (dir / "bench.db").string()});
  if (!db) std::abort();
  const std::size_t goals = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    models::Period p = ManyGoals(goals);
    state.ResumeTiming();
    auto st = (*db)->Periods().Insert(p);
    if (!st) state.SkipWithError(st.error().Text().c_str());
  }
  db->reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CreatePeriodManyGoals)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(5);

// One activity with a daily bonus, read from memory.
class OneActivity final : public repositories::Reads {
 public:
  twerrors::Result<models::Activity> FindActivity(std::string_view) override {
    return models::Activity{"A1", "bench", "Running", "run", 5, std::vector<models::SubActivity>{{"S1", "Distance", "km", 2.5}}};
  }
};

// A period of `n` logs, one per day, under one goal.
models::Period OnePerDay(int n) {
  models::Period p;
  p.ID = "P1";
  p.UserID = "bench";
  p.Tags.emplace();
  p.Goals = std::vector<models::PeriodGoal>{{"G1", "A1", 1, std::vector<models::PeriodSubGoal>{}}};
  p.Logs.emplace();
  for (int i = 0; i < n; ++i) {
    models::PeriodLog log;
    log.ID = generate::ID("L", 16);
    log.GoalID = "G1";
    log.SubActivityID = "S1";
    log.Date = chrono::Time(kStart + i * kDay, 0);
    log.Amount = 3;
    p.Logs->push_back(std::move(log));
  }
  return p;
}

// Scoring every log again, as a replaceGoal on such a period does (the daily bonus of each).
void BM_ScoreEveryLog(benchmark::State& state) {
  const models::Period p = OnePerDay(static_cast<int>(state.range(0)));
  OneActivity reads;
  for (auto _ : state) {
    models::Period copy = p;
    auto st = services::ScoreEveryLog(copy, reads);
    if (!st) state.SkipWithError(st.error().Text().c_str());
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ScoreEveryLog)->Arg(20000)->Arg(50000)->Unit(benchmark::kMillisecond);

// Scoring 1,000 added logs against such a period, as one PATCH of 1,000 addLog does.
void BM_ScoreThousandNewLogs(benchmark::State& state) {
  const models::Period p = OnePerDay(static_cast<int>(state.range(0)));
  OneActivity reads;
  models::PeriodLog log{.SubActivityID = "S1", .GoalID = "G1", .Amount = 1};
  for (auto _ : state) {
    services::PeriodScorer scorer(p, reads);
    for (int i = 0; i < 1000; ++i) {
      log.Date = chrono::Time(kStart + i * kDay, 0);
      auto s = scorer.ScoreNewLog(log);
      benchmark::DoNotOptimize(s);
    }
  }
}
BENCHMARK(BM_ScoreThousandNewLogs)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tidewren
