// Micro benchmarks of the daily-use reads: compressing an answer (gzip, brotli) and the day
// tally of a year of logs. Figures are for reading, never asserted.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "chrono/date.h"
#include "chrono/zone.h"
#include "json/writer.h"
#include "models/period.h"
#include "services/tally.h"
#include "web/encoding.h"
#include "wire/records.h"

namespace tidewren {
namespace {

constexpr std::int64_t kYearStart = 1767225600;  // 2026-01-01T00:00:00Z

// `periods` periods of three goals (one per activity) sharing `logs` logs spread over 2026,
// each log scored and described as a person would.
std::vector<models::Period> Year(int periods, int logs) {
  std::vector<models::Period> out(static_cast<std::size_t>(periods));
  for (int p = 0; p < periods; ++p) {
    models::Period& period = out[static_cast<std::size_t>(p)];
    period.ID = "Pbench" + std::to_string(100000 + p);
    period.Name = "month " + std::to_string(p + 1);
    period.Goals.emplace();
    for (int g = 0; g < 3; ++g) {
      period.Goals->push_back({"PGbench" + std::to_string(p * 10 + g), "Abench" + std::to_string(g), 300, {}});
    }
    period.Logs.emplace();
  }
  for (int i = 0; i < logs; ++i) {
    models::Period& period = out[static_cast<std::size_t>(i % periods)];
    models::PeriodLog log;
    log.Date = chrono::Time(kYearStart + (static_cast<std::int64_t>(i) * 7919) % (365 * 86400), 0);
    log.ID = "Lbench" + std::to_string(1000000 + i);
    log.SubActivityID = "ASbench0000000";
    log.GoalID = (*period.Goals)[static_cast<std::size_t>(i % 3)].ID;
    log.Description = "evening session #" + std::to_string(i);
    log.SubmitTime = log.Date;
    log.Amount = 1 + i % 17;
    log.Score = models::Score{2.5, log.Amount, std::nullopt, i % 5 == 0 ? 5 : 0, 0};
    log.Score->Calc();
    period.Logs->push_back(std::move(log));
  }
  return out;
}

// The JSON answer of GET /api/period/ for one period of 2,000 logs.
std::string PeriodAnswer() {
  std::vector<models::Period> one = Year(1, 2000);
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("periods");
  w.BeginArray();
  wire::Write(w, one[0]);
  w.EndArray();
  w.EndObject();
  return out;
}

void BM_Compress(benchmark::State& state) {
  const auto coding = static_cast<web::Coding>(state.range(0));
  const std::string body = PeriodAnswer();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = web::Compress(coding, body);
    bytes = out->size();
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel(std::string(web::CodingName(coding)));
  state.counters["in_bytes"] = static_cast<double>(body.size());
  state.counters["out_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_Compress)
    ->Arg(static_cast<int>(web::Coding::kGzip))
    ->Arg(static_cast<int>(web::Coding::kBrotli))
    ->Unit(benchmark::kMicrosecond);

void BM_TallyDays(benchmark::State& state) {
  const std::vector<models::Period> periods = Year(12, static_cast<int>(state.range(0)));
  const chrono::Zone zone = *chrono::Zone::Load("Europe/Berlin");
  const std::int64_t from = *chrono::ParseDate("2026-01-01"), to = *chrono::ParseDate("2026-12-31");
  for (auto _ : state) {
    models::DaysReport r = services::TallyDays(periods, zone, from, to);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TallyDays)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tidewren
