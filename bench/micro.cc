// Micro benchmarks of the hot steps behind the period routes: the store's record encoding,
// the JSON answer, scoring and identifiers. Figures are for reading, never asserted.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "database/drivers/bolt/db.h"
#include "internal/generate/id.h"
#include "json/writer.h"
#include "models/activity.h"
#include "models/period.h"
#include "recordcodec/codec.h"
#include "recordcodec/stored_logs.h"
#include "services/scoring.h"
#include "wire/records.h"

namespace tidewren {
namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kStart = 1577836800;  // 2020-01-01

models::Activity BenchActivity() {
  return models::Activity{"A1bench00000", "bench", "Running", "run", 5,
                          std::vector<models::SubActivity>{{"SA1bench000000", "Distance", "km", 2.5},
                                                           {"SA2bench000000", "Time", "min", 0.1}}};
}

// A period of one goal (with a sub-goal) and `logs` logs spread over its days, each scored.
models::Period BenchPeriod(int logs) {
  models::Period p;
  p.ID = "Pbench000000";
  p.UserID = "bench";
  p.Name = "Spring training";
  p.From = chrono::Time(kStart, 0).Local();
  p.To = chrono::Time(kStart + 90 * kDay, 0).Local();
  p.Tags = std::vector<std::string>{"running", "spring"};
  p.Goals = std::vector<models::PeriodGoal>{
      {"PGbench0000000", "A1bench00000", 100, std::vector<models::PeriodSubGoal>{{"PGSbench000000000000", "hills", 1.5}}}};
  p.Logs.emplace();
  p.Logs->reserve(static_cast<std::size_t>(logs));
  for (int i = 0; i < logs; ++i) {
    models::PeriodLog log;
    log.Date = chrono::Time(kStart + (i % 90) * kDay + i, 0).Local();
    log.ID = generate::ID("L", 16);
    log.SubActivityID = i % 2 ? "SA1bench000000" : "SA2bench000000";
    log.GoalID = "PGbench0000000";
    log.SubGoalID = i % 3 == 0 ? "PGSbench000000000000" : "";
    log.Description = "morning run #" + std::to_string(i);
    log.SubmitTime = chrono::Time(kStart + i * 60, 123456789).Local();
    log.Amount = 1 + i % 17;
    log.Score = models::Score{2.5, log.Amount, i % 3 == 0 ? std::optional<double>(1.5) : std::nullopt, i % 90 == 0 ? 5 : 0, 0};
    log.Score->Calc();
    p.Logs->push_back(std::move(log));
  }
  return p;
}

void Logs(benchmark::internal::Benchmark* b) { b->Arg(10)->Arg(1000)->Arg(10000); }

void BM_EncodePeriod(benchmark::State& state) {
  const models::Period p = BenchPeriod(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto data = recordcodec::Encode(p);
    bytes = data->size();
    benchmark::DoNotOptimize(data);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodePeriod)->Apply(Logs);

void BM_DecodePeriod(benchmark::State& state) {
  const std::string data = *recordcodec::Encode(BenchPeriod(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    models::Period p;
    auto st = recordcodec::Decode(data, p);
    benchmark::DoNotOptimize(st);
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_DecodePeriod)->Apply(Logs);

void BM_WritePeriodJSON(benchmark::State& state) {
  const models::Period p = BenchPeriod(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    json::Writer w(out);
    w.BeginObject();
    w.Key("period");
    wire::Write(w, p);
    w.EndObject();
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WritePeriodJSON)->Apply(Logs);

// The same answer written from the stored record (recordcodec::StoredPeriod), as a PATCH that
// only adds and removes logs answers.
void BM_WritePeriodJSONFromRecord(benchmark::State& state) {
  const std::string data = *recordcodec::Encode(BenchPeriod(static_cast<int>(state.range(0))));
  models::Period head;
  const auto cut = recordcodec::Cut(data, head);
  if (!cut) std::abort();
  const recordcodec::StoredPeriod stored = recordcodec::Keep(data, *cut, head);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    out.reserve(512 + 360 * stored.logs.size());
    json::Writer w(out);
    w.BeginObject();
    w.Key("period");
    twerrors::Status st;
    wire::WritePeriod(w, stored.head, [&](json::Writer& o) {
      o.BeginArray();
      st = stored.EachLog([&o](const models::PeriodLog& log) { wire::Write(o, log); });
      o.EndArray();
    });
    w.EndObject();
    bytes = out.size();
    benchmark::DoNotOptimize(st);
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WritePeriodJSONFromRecord)->Apply(Logs);

// One log added to the stored record without decoding the others: the record cut at its logs
// and joined again with the new log (against BM_DecodePeriod + BM_EncodePeriod).
void BM_AddLogToRecord(benchmark::State& state) {
  const models::Period p = BenchPeriod(static_cast<int>(state.range(0)));
  const std::string data = *recordcodec::Encode(p);
  const models::PeriodLog added = p.Logs->front();
  for (auto _ : state) {
    models::Period head;
    const auto cut = recordcodec::Cut(data, head);
    std::vector<recordcodec::JoinedLog> logs;
    logs.reserve(cut->logs.size() + 1);
    for (const recordcodec::StoredLog& log : cut->logs) logs.push_back({&log, nullptr});
    logs.push_back({nullptr, &added});
    auto joined = recordcodec::Join(data, *cut, std::move(head), logs);
    benchmark::DoNotOptimize(joined);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_AddLogToRecord)->Apply(Logs);

// A real store in a temp dir holding the period's activity; removed at exit.
struct BenchStore {
  std::filesystem::path dir;
  std::shared_ptr<database::Database> db;
  std::shared_ptr<services::ScoringService> scoring;

  BenchStore() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tw-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    auto opened = bolt::Init({"bolt", (dir / "bench.db").string()});
    if (!opened) std::abort();
    db = *opened;
    if (!db->Activities().Insert(BenchActivity())) std::abort();
    scoring = services::NewScoringService(db);
  }
  ~BenchStore() {
    scoring.reset();
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

BenchStore& Store() {
  static BenchStore store;
  return store;
}

// ScoreAll: every log reads its activity from the store, then the period is stored (one
// durable commit).
void BM_ScoreAll(benchmark::State& state) {
  const models::Period p = BenchPeriod(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto scored = Store().scoring->ScoreAll(p);
    if (!scored) state.SkipWithError(scored.error().Text().c_str());
    benchmark::DoNotOptimize(scored);
  }
}
BENCHMARK(BM_ScoreAll)->Apply(Logs)->Unit(benchmark::kMicrosecond);

// Reads activities from the store, one read per call, as a change outside a transaction would.
class StoreReads final : public repositories::Reads {
 public:
  explicit StoreReads(database::Database& db) : db_(db) {}
  twerrors::Result<models::Activity> FindActivity(std::string_view id) override {
    return db_.Activities().FindID(id);
  }

 private:
  database::Database& db_;
};

// Rescore: every log of a copy scored again without storing, each activity read once (as
// inside a PATCH that replaces a goal).
void BM_Rescore(benchmark::State& state) {
  const models::Period p = BenchPeriod(static_cast<int>(state.range(0)));
  StoreReads reads(*Store().db);
  for (auto _ : state) {
    models::Period copy = p;
    auto st = services::ScoreEveryLog(copy, reads);
    if (!st) state.SkipWithError(st.error().Text().c_str());
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_Rescore)->Apply(Logs)->Unit(benchmark::kMicrosecond);

// One durable write through the store layer (the committer thread, a nested transaction),
// the counterpart of tw_bench_lmdb_commit's single put.
void BM_StoreUpdate(benchmark::State& state) {
  auto& db = Store().db;
  const models::UserSession session{"Sbench", "bench", chrono::Time(kStart, 0)};
  for (auto _ : state) {
    auto st = db->UserSessions().Save(session);
    if (!st) state.SkipWithError(st.error().Text().c_str());
  }
}
BENCHMARK(BM_StoreUpdate)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same from 64 threads at once, each saving its own session: the writes share commits.
// "per_batch" is the mean number of writes a commit carried.
void BM_StoreUpdateParallel(benchmark::State& state) {
  auto& db = Store().db;
  const models::UserSession session{"Sbench" + std::to_string(state.thread_index()), "bench", chrono::Time(kStart, 0)};
  for (auto _ : state) {
    auto st = db->UserSessions().Save(session);
    if (!st) state.SkipWithError(st.error().Text().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreUpdateParallel)->Threads(64)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ID(benchmark::State& state) {
  for (auto _ : state) {
    std::string id = generate::ID("S", 64);
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_ID);

void BM_ShortID(benchmark::State& state) {
  for (auto _ : state) {
    std::string id = generate::ID("L", 16);
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_ShortID);

}  // namespace
}  // namespace tidewren

BENCHMARK_MAIN();
