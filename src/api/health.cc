#include <atomic>
#include <memory>

#include "api/api.h"
#include "log/log.h"

namespace tidewren::api {

namespace {

void Answer(web::Context& c, bool ok) {
  c.AddHeader("Cache-Control", "no-store");
  c.JSON(ok ? 200 : 503, ok ? R"({"status":"ok"})" : R"({"status":"unavailable"})");
}

}  // namespace

void Health(web::RouterGroup& group, std::shared_ptr<database::Database> db) {
  auto live = [](web::Context& c) { Answer(c, true); };
  group.GET("/healthz", live, "health");
  group.Handle("HEAD", "/healthz", live, "health");

  // Readiness as last answered: 0 not yet asked, 1 ready, 2 not; shared by every request.
  auto last = std::make_shared<std::atomic<int>>(0);
  auto ready = [db, last](web::Context& c) {
    // A database whose reads may wait is asked on a worker.
    if (!db->ReadsNeverWait() && c.MoveToWorker()) return;
    const twerrors::Status ping = db->Ping();
    const int now = ping ? 1 : 2;
    const int before = last->exchange(now);
    if (before != now && !ping) log::Println({"readiness: the database does not answer:", ping.error().Text()});
    if (before == 2 && ping) log::Println({"readiness: the database answers again"});
    Answer(c, ping.has_value());
  };
  group.GET("/readyz", ready, "readiness");
  group.Handle("HEAD", "/readyz", ready, "readiness");
}

}  // namespace tidewren::api
