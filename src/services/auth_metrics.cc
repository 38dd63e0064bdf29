/*
 * Exposes the bcrypt pool's queue depth, read anew whenever the registry collects, and its wait
 * times.
 */
#include "services/auth.h"
#include "services/auth_state.h"

namespace tidewren::services {

void AuthService::RegisterMetrics(metrics::Registry& registry) const {
  // A raw pointer does not keep the State alive, hence the lifetime rule in the header.
  const HashPool* pool = &state_->hashing;
  registry.Collect("tidewren_bcrypt_queue_depth", "bcrypt runs waiting for a thread.", metrics::Type::kGauge,
                   [pool] { return std::vector<metrics::Sample>{{{}, double(pool->Queued())}}; });
  registry.Attach("tidewren_bcrypt_wait_seconds", "Time a bcrypt run waited in the queue before it started.",
                  pool->Waits());
}

}  // namespace tidewren::services
