// What a TLS listener counts of its handshakes.
#pragma once

#include <chrono>

#include "metrics/registry.h"

namespace tidewren::web::internal {

// How a handshake ended.
enum class HandshakeEnd { kDone, kFailed, kTimeout, kPlainHttp };

// Registers tidewren_tls_handshakes_total (by result) and
// tidewren_tls_handshake_duration_seconds (from the client's first byte to the handshake's
// end: on a near client, the server's work) in the registry it is made with.
// Thread contract: every member is safe from any thread, lock-free.
class TlsMetrics {
 public:
  explicit TlsMetrics(metrics::Registry& registry);
  // Counts one handshake; `elapsed` is observed for those done.
  void Ended(HandshakeEnd end, std::chrono::nanoseconds elapsed);

 private:
  metrics::Family<metrics::Counter>& handshakes_;
  metrics::Histogram& duration_;
};

}  // namespace tidewren::web::internal
