// The /api/user export and import routes: one user's data as one JSON document.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/api.h"
#include "api/common.h"
#include "api/port_document.h"
#include "json/writer.h"
#include "twerrors/respond.h"
#include "wire/records.h"

namespace tidewren::api {

namespace {

using twerrors::Respond;
using twerrors::Result;

// A streamed piece is handed to the connection once it has grown past this.
constexpr std::size_t kPieceBytes = 64 << 10;

// Writes the export document piece by piece: the head, each activity, then each period read
// alone, its logs written a few at a time, so that only one period is held at once.
// REQUIRES: used by one thread at a time (web::Context::BodyProducer).
class exportWriter {
 public:
  exportWriter(std::shared_ptr<const services::PortService> port, ctx::Context c, models::User user,
               std::vector<models::Activity> activities, std::vector<std::string> periodIDs)
      : port_(std::move(port)),
        c_(std::move(c)),
        user_(std::move(user)),
        activities_(std::move(activities)),
        ids_(std::move(periodIDs)) {}

  Result<bool> operator()(std::string& out) {
    while (out.size() < kPieceBytes) {
      if (auto st = step(out); !st) return twerrors::Fail(st.error());
      if (done_) return false;
    }
    return true;
  }

 private:
  // Writes the next part of the document.
  twerrors::Status step(std::string& out) {
    if (!started_) return head(out);
    if (logs_) return someLogs(out);
    if (next_ < ids_.size()) return period(out, ids_[next_++]);
    out.append("]}");
    done_ = true;
    return {};
  }

  // The document's head and every activity, and the start of the period list.
  twerrors::Status head(std::string& out) {
    out.append(R"({"format":")").append(kExportFormat).append(R"(","version":)");
    out.append(std::to_string(kExportVersion)).append(R"(,"exported":)");
    if (auto st = written(out, [](json::Writer& w) { w.Time(chrono::Time::Now()); }); !st) return st;
    out.append(R"(,"activities":[)");
    bool first = true;
    for (const models::Activity& a : activities_) {
      if (!first) out.push_back(',');
      first = false;
      if (auto st = written(out, [&a](json::Writer& w) { wire::Write(w, a); }); !st) return st;
    }
    out.append(R"(],"periods":[)");
    started_ = true;
    activities_ = {};
    return {};
  }

  // One period without its logs, which follow (someLogs); a period gone since is left out.
  twerrors::Status period(std::string& out, const std::string& id) {
    auto p = port_->Period(c_, user_, id);
    if (!p) return twerrors::IsNotFound(p.error()) ? twerrors::Status() : twerrors::Fail(p.error());
    if (periods_++ > 0) out.push_back(',');
    if (!p->Logs || p->Logs->empty()) return written(out, [&p](json::Writer& w) { wire::Write(w, *p); });
    logs_ = std::move(*p->Logs);
    p->Logs.emplace();
    if (auto st = written(out, [&p](json::Writer& w) { wire::Write(w, *p); }); !st) return st;
    out.resize(out.size() - 2);  // the empty list's "]}" comes after the logs
    nextLog_ = 0;
    return {};
  }

  // Logs of the current period until the piece is full, then its end once all are written.
  twerrors::Status someLogs(std::string& out) {
    while (nextLog_ < logs_->size() && out.size() < kPieceBytes) {
      if (nextLog_ > 0) out.push_back(',');
      const models::PeriodLog& log = (*logs_)[nextLog_++];
      if (auto st = written(out, [&log](json::Writer& w) { wire::Write(w, log); }); !st) return st;
    }
    if (nextLog_ == logs_->size()) {
      out.append("]}");
      logs_.reset();
    }
    return {};
  }

  // Appends what `write` writes; a value without a JSON form is a fault.
  template <class Write>
  static twerrors::Status written(std::string& out, const Write& write) {
    json::Writer w(out);
    write(w);
    if (!w.Ok()) return twerrors::Fault("cannot encode export: " + w.Fault());
    return {};
  }

  const std::shared_ptr<const services::PortService> port_;
  const ctx::Context c_;
  const models::User user_;
  bool started_ = false, done_ = false;
  std::vector<models::Activity> activities_;  // until the head is written
  const std::vector<std::string> ids_;
  std::size_t next_ = 0, periods_ = 0;
  std::optional<std::vector<models::PeriodLog>> logs_;  // of the period being written
  std::size_t nextLog_ = 0;
};

// The handlers' shared state, fixed at registration; lives as long as the routes.
struct handlers {
  std::shared_ptr<services::AuthService> auth;
  std::shared_ptr<const services::PortService> port;

  // GET /export: the document, streamed. What it lists is read here, on a worker, so that a
  // fault there is answered as any other; the periods are read as they are written.
  void exportData(web::Context& c) const {
    if (c.MoveToWorker()) return;
    auto user = CurrentUser(*auth, c);
    if (!user) return;
    auto activities = port->Activities(c.RequestContext(), *user);
    if (!activities) return Respond(c, activities.error());
    auto ids = port->PeriodIDs(c.RequestContext(), *user);
    if (!ids) return Respond(c, ids.error());
    c.Stream(200, "application/json; charset=utf-8",
             exportWriter(port, c.RequestContext(), *user, std::move(*activities), std::move(*ids)));
  }

  // POST /import: the document's records, new in the current user's account, all or nothing.
  void importData(web::Context& c) const {
    auto user = CurrentUser(*auth, c);
    if (!user) return;
    auto body = ReadBody(c);
    if (!body) return;
    auto records = ReadExportDocument(*body);
    if (!records) return Respond(c, records.error());
    auto stored = port->Import(c.RequestContext(), *user, std::move(*records));
    if (!stored) return Respond(c, stored.error());
    const std::int64_t activities = static_cast<std::int64_t>(stored->Activities.size());
    const std::int64_t periods = static_cast<std::int64_t>(stored->Periods.size());
    AnswerEnvelope(c, [&](json::Writer& w) {
      w.Key("imported");
      w.BeginObject();
      w.Key("activities");
      w.Int(activities);
      w.Key("periods");
      w.Int(periods);
      w.EndObject();
    });
  }
};

}  // namespace

void Port(web::RouterGroup& group, std::shared_ptr<database::Database> db,
          std::shared_ptr<services::AuthService> auth, std::size_t max_import_bytes) {
  auto h = std::make_shared<const handlers>(
      handlers{.auth = std::move(auth), .port = std::make_shared<const services::PortService>(std::move(db))});
  group.GET("/export", [h](web::Context& c) { h->exportData(c); });
  group.POST("/import", [h](web::Context& c) { h->importData(c); });
  group.LimitBodies("/import", max_import_bytes);
}

}  // namespace tidewren::api
