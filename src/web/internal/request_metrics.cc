#include "web/internal/request_metrics.h"

#include <charconv>

namespace tidewren::web::internal {

namespace {

std::string_view MethodLabel(std::string_view method) {
  for (std::string_view known : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
    if (method == known) return known;
  }
  return "other";
}

}  // namespace

RequestMetrics::RequestMetrics(metrics::Registry& registry)
    : requests_(registry.Counters("tidewren_http_requests_total",
                                  "HTTP requests answered, by route pattern, method and status.",
                                  {"route", "method", "status"}, 4096)),
      latency_(registry.Histograms("tidewren_http_request_duration_seconds",
                                   "Time from a request read to its answer written, by route pattern.", {"route"},
                                   metrics::LatencyBuckets(), 512)),
      in_flight_(registry.AddGauge("tidewren_http_requests_in_flight", "HTTP requests being served now.")) {}

void RequestMetrics::Answered(std::string_view method, std::string_view route, int status,
                              std::chrono::nanoseconds elapsed) {
  if (route.empty()) route = "unmatched";
  char code[12];
  auto [end, ec] = std::to_chars(code, code + sizeof code, status);
  const std::string_view status_text(code, ec == std::errc() ? static_cast<std::size_t>(end - code) : 0);
  requests_.With({route, MethodLabel(method), status_text}).Inc();
  latency_.With({route}).Observe(std::chrono::duration<double>(elapsed).count());
}

}  // namespace tidewren::web::internal
