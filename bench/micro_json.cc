// Micro benchmarks of reading request bodies: parse speed, and the peak heap that one body
// costs while it is read into its records (counter "peak_MiB", and "peak_x_body", the peak
// over the body's size). Figures are for reading, never asserted.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "json/reader.h"
#include "models/activity.h"
#include "models/period.h"
#include "wire/records.h"

// Heap accounting for the peak counters: while `counting` is on, every allocation adds its
// usable size to `live` and every release takes it off again; `peak` is the highest `live`.
namespace {

std::atomic<bool> counting{false};
std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};

void* allocate(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p != nullptr && counting.load(std::memory_order_relaxed)) {
    const auto now = live.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed) +
                     static_cast<std::int64_t>(malloc_usable_size(p));
    auto top = peak.load(std::memory_order_relaxed);
    while (now > top && !peak.compare_exchange_weak(top, now, std::memory_order_relaxed)) {
    }
  }
  return p;
}

// Out of line, so that the compiler does not take the free() for a mismatch of operator new.
[[gnu::noinline]] void release(void* p) noexcept {
  if (p == nullptr) return;
  if (counting.load(std::memory_order_relaxed)) {
    live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  }
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace tidewren {
namespace {

constexpr std::size_t kHostileBytes = 16 << 20;  // the default server.max_body_bytes
constexpr double kMiB = 1 << 20;

// The peak heap, in bytes, that `work` holds at once beyond what was held before it.
template <class Fn>
std::int64_t PeakHeap(Fn&& work) {
  live.store(0);
  peak.store(0);
  counting.store(true);
  work();
  counting.store(false);
  return peak.load();
}

// Sets the counters of the peak heap of one `work` over a body of `body_bytes`.
template <class Fn>
void CountPeak(benchmark::State& state, std::size_t body_bytes, Fn&& work) {
  const auto bytes = static_cast<double>(PeakHeap(work));
  state.counters["peak_MiB"] = bytes / kMiB;
  state.counters["peak_x_body"] = bytes / static_cast<double>(body_bytes);
}

// The login and registration body, read as the user routes read it.
twerrors::Status ReadLogin(const json::Value& v, std::string& username, std::string& password) {
  if (v.is_null()) return {};
  if (!v.is_object()) return twerrors::Fail(json::TypeFault(v, "", "loginRegisterRequest"));
  if (const json::Value* m = json::Member(v, "username")) {
    if (auto r = json::ReadString(*m, "username", username); !r) return r;
  }
  if (const json::Value* m = json::Member(v, "password")) {
    if (auto r = json::ReadString(*m, "password", password); !r) return r;
  }
  return {};
}

bool LoginReads(std::string_view body) {
  auto v = json::ParseBody(body);
  if (!v) return false;
  std::string username, password;
  return ReadLogin(*v, username, password).has_value();
}

template <class T>
bool RecordReads(std::string_view body, T& out) {
  auto v = json::ParseBody(body);
  return v && wire::Read(*v, out).has_value();
}

bool UpdatesRead(std::string_view body) {
  auto v = json::ParseBody(body);
  return v && wire::ReadPeriodUpdates(*v).has_value();
}

// `[{},{},...]` of about `bytes` bytes.
std::string EmptyObjects(std::size_t bytes, std::string_view head = "[", std::string_view tail = "]") {
  std::string body(head);
  while (body.size() + 3 + tail.size() < bytes) body += "{},";
  body += "{}";
  body += tail;
  return body;
}

// An object of about `bytes` bytes whose keys match no field, then the login fields.
std::string UnknownKeys(std::size_t bytes) {
  std::string body = "{";
  for (int i = 0; body.size() < bytes; ++i) {
    body += "\"note" + std::to_string(i) + R"(":{"a":[1,2.5,"some text",true,null],"b":{}},)";
  }
  body += R"("username":"ann","password":"secret1"})";
  return body;
}

// A PATCH body of 1,000 addLog updates, as a client fills a period.
std::string AddLogUpdates() {
  std::string body = "[";
  for (int i = 0; i < 1000; ++i) {
    char date[32];
    std::snprintf(date, sizeof date, "2020-02-%02dT%02d:%02d:00Z", 1 + i % 28, i % 24, i % 60);
    body += std::string(i ? "," : "") + R"({"addLog":{"date":")" + date +
            R"(","goalId":"PG1bench000000","subActivityId":"SA1bench000000","amount":)" + std::to_string(1 + i % 9) +
            R"(,"description":"seeded log )" + std::to_string(i) + "\"}}";
  }
  return body + "]";
}

// A period as a client would create it: a few goals and tags.
std::string PeriodBody() {
  return R"({"name":"Spring training","from":"2020-01-01T00:00:00+02:00","to":"2020-12-31T00:00:00Z",)"
         R"("tags":["running","spring"],"goals":[{"activityId":"A1bench00000","pointCount":100,)"
         R"("subGoals":[{"name":"hills","multiplier":1.5}]},{"activityId":"A2bench00000","pointCount":20}]})";
}

void BM_JsonLoginSmall(benchmark::State& state) {
  const std::string body = R"({"username":"ann","password":"secret1"})";
  for (auto _ : state) benchmark::DoNotOptimize(LoginReads(body));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_JsonLoginSmall);

void BM_JsonPeriodCreate(benchmark::State& state) {
  const std::string body = PeriodBody();
  for (auto _ : state) {
    models::Period p;
    benchmark::DoNotOptimize(RecordReads(body, p));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_JsonPeriodCreate);

void BM_JsonAddLogUpdates1000(benchmark::State& state) {
  const std::string body = AddLogUpdates();
  CountPeak(state, body.size(), [&] { benchmark::DoNotOptimize(UpdatesRead(body)); });
  for (auto _ : state) benchmark::DoNotOptimize(UpdatesRead(body));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_JsonAddLogUpdates1000)->Unit(benchmark::kMicrosecond);

// The hostile login body: 16 MiB of `[{},{},...]`.
void BM_JsonLoginEmptyObjects16MiB(benchmark::State& state) {
  const std::string body = EmptyObjects(kHostileBytes);
  CountPeak(state, body.size(), [&] { benchmark::DoNotOptimize(LoginReads(body)); });
  for (auto _ : state) benchmark::DoNotOptimize(LoginReads(body));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_JsonLoginEmptyObjects16MiB)->Unit(benchmark::kMillisecond);

// A 16 MiB login body whose keys, but the last two, match no field.
void BM_JsonLoginUnknownKeys16MiB(benchmark::State& state) {
  const std::string body = UnknownKeys(kHostileBytes);
  CountPeak(state, body.size(), [&] { benchmark::DoNotOptimize(LoginReads(body)); });
  for (auto _ : state) benchmark::DoNotOptimize(LoginReads(body));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_JsonLoginUnknownKeys16MiB)->Unit(benchmark::kMillisecond);

// The same body read as a period: every key is skipped.
void BM_JsonPeriodUnknownKeys16MiB(benchmark::State& state) {
  const std::string body = UnknownKeys(kHostileBytes);
  CountPeak(state, body.size(), [&] {
    models::Period p;
    benchmark::DoNotOptimize(RecordReads(body, p));
  });
  for (auto _ : state) {
    models::Period p;
    benchmark::DoNotOptimize(RecordReads(body, p));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_JsonPeriodUnknownKeys16MiB)->Unit(benchmark::kMillisecond);

// The records' own size at its worst: 16 MiB of empty goals (about 5.6 million) bound into
// a period; the peak includes the goals themselves. "records_MiB": the goals' own size.
void BM_JsonPeriodEmptyGoals16MiB(benchmark::State& state) {
  const std::string body = EmptyObjects(kHostileBytes, R"({"goals":[)", "]}");
  std::size_t goals = 0;
  CountPeak(state, body.size(), [&] {
    models::Period p;
    benchmark::DoNotOptimize(RecordReads(body, p));
    goals = p.Goals ? p.Goals->size() : 0;
  });
  state.counters["goals"] = static_cast<double>(goals);
  state.counters["records_MiB"] = static_cast<double>(goals * sizeof(models::PeriodGoal)) / kMiB;
  for (auto _ : state) {
    models::Period p;
    benchmark::DoNotOptimize(RecordReads(body, p));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_JsonPeriodEmptyGoals16MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tidewren
