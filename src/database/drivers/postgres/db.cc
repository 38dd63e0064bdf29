#include "database/drivers/postgres/db.h"

#include <algorithm>
#include <thread>

#include "database/drivers/postgres/schema.h"
#include "twerrors/try.h"

namespace tidewren::postgres {

namespace {

// The waits run 100, 200, 400, 800 and then 1000 ms.
constexpr std::chrono::milliseconds kFirstBackoff{100};
constexpr std::chrono::milliseconds kMaxBackoff{1000};

}  // namespace

twerrors::Result<std::shared_ptr<Database>> Init(const database::Section& section, const Options& options) {
  TW_TRY(CheckConninfo(section.Path));
  const auto deadline = std::chrono::steady_clock::now() + options.StartTimeout;
  auto backoff = kFirstBackoff;
  for (;;) {
    twerrors::Error failure = Fault("not connected");
    auto conn = Conn::Open(section.Path);
    if (conn) {
      auto migrated = Migrate(**conn);
      if (migrated) {
        auto pool = std::make_shared<Pool>(section.Path, std::max<std::size_t>(1, options.PoolSize),
                                           options.ReconnectTimeout);
        pool->Adopt(std::move(*conn));
        return std::make_shared<Database>(std::move(pool));
      }
      // Only a connection that went away, or a server that turned read-only, is worth waiting for.
      const FailKind kind = (*conn)->LastFailure();
      if (kind != FailKind::kLost && kind != FailKind::kReadOnly) return twerrors::Fail(migrated.error());
      failure = migrated.error();
    } else {
      failure = conn.error();
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return twerrors::Fail(failure);
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(backoff, deadline - now));
    backoff = std::min(backoff * 2, kMaxBackoff);
  }
}

}  // namespace tidewren::postgres
