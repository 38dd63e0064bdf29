// What the server counts of the requests it serves: by route pattern, method and status.
#pragma once

#include <chrono>
#include <string_view>

#include "metrics/registry.h"

namespace tidewren::web::internal {

// Registers tidewren_http_requests_total, tidewren_http_request_duration_seconds and
// tidewren_http_requests_in_flight in the registry it is made with. Labels are bounded: the
// route is the pattern that matched ("unmatched" for every other request) and a method
// outside the common ones is "other".
// Thread contract: every member is safe from any thread, lock-free.
class RequestMetrics {
 public:
  explicit RequestMetrics(metrics::Registry& registry);

  // Counts one request in flight while it lives.
  class InFlight {
   public:
    explicit InFlight(RequestMetrics* m) : m_(m) {
      if (m_) m_->in_flight_.Inc();
    }
    ~InFlight() {
      if (m_) m_->in_flight_.Dec();
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

   private:
    RequestMetrics* const m_;
  };

  // Counts one answered request; `route` empty when no route matched.
  void Answered(std::string_view method, std::string_view route, int status, std::chrono::nanoseconds elapsed);

 private:
  metrics::Family<metrics::Counter>& requests_;
  metrics::Family<metrics::Histogram>& latency_;
  metrics::Gauge& in_flight_;
};

}  // namespace tidewren::web::internal
