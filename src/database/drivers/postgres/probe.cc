#include "database/drivers/postgres/probe.h"

#include <thread>

#include "twerrors/try.h"

namespace tidewren::postgres {

namespace {

constexpr Statement kPing{"tw_ping", "SELECT 1"};
constexpr Statement kCountSessions{"tw_session_count", "SELECT count(*) FROM user_sessions"};

}  // namespace

Probe::~Probe() {
  // A query still out holds the pool; let it end before the pool may go.
  std::lock_guard lock(mu_);
  if (pinging_.valid()) pinging_.wait();
}

Status Probe::Ping() {
  std::shared_future<Status> answer;
  {
    std::lock_guard lock(mu_);
    if (!pinging_.valid() || pinging_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      std::packaged_task<Status()> task([pool = pool_] {
        return pool->Run(Mode::kStatement, [](Conn& conn) -> Status {
          TW_TRY(conn.Exec(kPing, {}));
          return {};
        });
      });
      pinging_ = task.get_future().share();
      std::thread(std::move(task)).detach();
    }
    answer = pinging_;
  }
  if (answer.wait_for(kPingBound) != std::future_status::ready) {
    return twerrors::Fault("postgres: no answer to a trivial query within 2s");
  }
  return answer.get();
}

Result<std::int64_t> Probe::Sessions() {
  std::lock_guard lock(countMu_);
  const auto now = std::chrono::steady_clock::now();
  if (sessions_ && now - counted_ < kSessionsMaxAge) return *sessions_;
  std::int64_t n = 0;
  TW_TRY(pool_->Run(Mode::kStatement, [&](Conn& conn) -> Status {
    TW_ASSIGN(const Rows rows, conn.Exec(kCountSessions, {}));
    if (rows.Count() != 1) return twerrors::Fault("postgres: session count gave no row");
    n = rows.Int(0, 0);
    return {};
  }));
  sessions_ = n;
  counted_ = now;
  return n;
}

void Probe::Register(metrics::Registry& registry) {
  using metrics::Sample;
  using metrics::Type;
  // The callbacks keep this raw pointer, and the last one `this`, so they must not run once the
  // Probe is gone.
  Pool* pool = pool_.get();
  auto stat = [pool](double (*pick)(const Pool::Stats&)) {
    return [pool, pick] { return std::vector<Sample>{{{}, pick(pool->Statistics())}}; };
  };
  registry.Collect("tidewren_postgres_pool_size", "Connections the pool opens at most.", Type::kGauge,
                   stat([](const Pool::Stats& s) { return double(s.size); }));
  registry.Collect("tidewren_postgres_pool_open", "Connections open (idle or in use).", Type::kGauge,
                   stat([](const Pool::Stats& s) { return double(s.open); }));
  registry.Collect("tidewren_postgres_pool_idle", "Connections open and idle.", Type::kGauge,
                   stat([](const Pool::Stats& s) { return double(s.idle); }));
  // A slot reserved while its connection is still being opened counts too: 5 open with 3 idle
  // gives 2.
  registry.Collect("tidewren_postgres_pool_in_use", "Connections running a unit of work.", Type::kGauge,
                   stat([](const Pool::Stats& s) { return double(s.open - s.idle); }));
  registry.Collect("tidewren_postgres_retries_total", "Units of work the pool ran again.", Type::kCounter,
                   stat([](const Pool::Stats& s) { return double(s.retried); }));
  registry.Collect("tidewren_sessions", "Sessions stored (expired ones until they are swept).", Type::kGauge,
                   [this]() -> std::vector<Sample> {
                     auto n = Sessions();
                     // A failed count gives no sample rather than a false zero.
                     if (!n) return {};
                     return {{{}, double(*n)}};
                   });
}

}  // namespace tidewren::postgres
