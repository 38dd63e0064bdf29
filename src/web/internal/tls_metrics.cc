#include "web/internal/tls_metrics.h"

#include <array>

namespace tidewren::web::internal {
namespace {

// Upper bounds, in seconds: a handshake's work is some tens of microseconds to milliseconds.
constexpr std::array<double, 10> kBounds = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.05, 0.25, 1};

}  // namespace

TlsMetrics::TlsMetrics(metrics::Registry& registry)
    : handshakes_(registry.Counters("tidewren_tls_handshakes_total",
                                    "TLS handshakes by how they ended: done, failed, timeout, plain_http.", {"result"}, 8)),
      duration_(registry.AddHistogram("tidewren_tls_handshake_duration_seconds",
                                      "Time of a TLS handshake done, from the client's first byte.", kBounds)) {}

void TlsMetrics::Ended(HandshakeEnd end, std::chrono::nanoseconds elapsed) {
  static constexpr std::array<std::string_view, 4> kResult = {"done", "failed", "timeout", "plain_http"};
  handshakes_.With({kResult[static_cast<std::size_t>(end)]}).Inc();
  if (end == HandshakeEnd::kDone) duration_.Observe(std::chrono::duration<double>(elapsed).count());
}

}  // namespace tidewren::web::internal
