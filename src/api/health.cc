// Liveness and readiness answers.
#include <memory>

#include "api/api.h"

namespace tidewren::api {

namespace {

void Answer(web::Context& c, bool ok) {
  c.AddHeader("Cache-Control", "no-store");
  c.JSON(ok ? 200 : 503, ok ? R"({"status":"ok"})" : R"({"status":"unavailable"})");
}

}  // namespace

void Health(web::RouterGroup& group, std::shared_ptr<const services::HealthService> health) {
  auto live = [](web::Context& c) { Answer(c, true); };
  group.GET("/healthz", live, "health");
  group.Handle("HEAD", "/healthz", live, "health");

  auto ready = [health](web::Context& c) {
    // A database whose reads may wait is asked on a worker.
    if (health->MayWait() && c.MoveToWorker()) return;
    Answer(c, health->Ready().has_value());
  };
  group.GET("/readyz", ready, "readiness");
  group.Handle("HEAD", "/readyz", ready, "readiness");
}

}  // namespace tidewren::api
