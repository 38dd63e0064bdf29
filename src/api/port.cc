// The /api/user export and import routes: one user's data as one JSON document.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <utility>
#include <vector>

#include "api/api.h"
#include "api/common.h"
#include "api/idempotent.h"
#include "api/port_document.h"
#include "api/principal.h"
#include "api/respond.h"
#include "api/spool.h"
#include "json/writer.h"
#include "services/import_queue.h"
#include "twerrors/try.h"
#include "wire/records.h"

namespace tidewren::api {

namespace {

using twerrors::Result;

// A streamed piece is handed to the connection once it has grown past this.
constexpr std::size_t kPieceBytes = 64 << 10;
// What an export holds of a period's rest in memory; more goes to its spool's file.
constexpr std::size_t kHeldBytes = 256 << 10;
// Periods stored in more than kInPlaceStoredBytes (or of unknown size) decoded at once by all
// exports together; the others wait for their turn on their worker.
constexpr std::ptrdiff_t kDecodingAtOnce = 4;

// The turns of decoding large periods for exports. Thread contract: safe from any thread.
using decodeTurns = std::counting_semaphore<kDecodingAtOnce>;

// Writes the export document piece by piece: the head, each activity, then each period read
// alone. A period's logs and end are written out (into a spool) while it is decoded, and the
// decoded period is let go at once, so that what an export holds while its reader drains it
// is its spool's memory and a piece, however large the period.
// REQUIRES: used by one thread at a time (web::Context::BodyProducer).
class exportWriter {
 public:
  exportWriter(std::shared_ptr<const services::PortService> port, std::shared_ptr<decodeTurns> turns,
               models::User user, std::vector<models::Activity> activities, std::vector<std::string> periodIDs)
      : port_(std::move(port)),
        turns_(std::move(turns)),
        user_(std::move(user)),
        activities_(std::move(activities)),
        ids_(std::move(periodIDs)) {}

  Result<bool> operator()(std::string& out) {
    while (out.size() < kPieceBytes) {
      TW_TRY(step(out));
      if (done_) return false;
    }
    return true;
  }

 private:
  // Writes the next part of the document.
  twerrors::Status step(std::string& out) {
    if (!started_) return head(out);
    if (!rest_->Drained()) return rest_->ReadInto(out, kPieceBytes - out.size());
    if (next_ < ids_.size()) return period(out, ids_[next_++]);
    out.append("]}");
    done_ = true;
    return {};
  }

  // The document's head and every activity, and the start of the period list.
  twerrors::Status head(std::string& out) {
    out.append(R"({"format":")").append(kExportFormat).append(R"(","version":)");
    out.append(std::to_string(kExportVersion)).append(R"(,"exported":)");
    TW_TRY(written(out, [](json::Writer& w) { w.Time(chrono::Time::Now()); }));
    out.append(R"(,"activities":[)");
    bool first = true;
    for (const models::Activity& a : activities_) {
      if (!first) out.push_back(',');
      first = false;
      TW_TRY(written(out, [&a](json::Writer& w) { wire::Write(w, a); }));
    }
    out.append(R"(],"periods":[)");
    started_ = true;
    activities_ = {};
    return {};
  }

  // One period: all but its logs into `out`, its logs and end into the spool; a period gone
  // since is left out. A large one is read in its turn (decodeTurns).
  twerrors::Status period(std::string& out, const std::string& id) {
    const std::optional<std::size_t> stored = port_->StoredBytes(id);
    const bool large = !stored || *stored > kInPlaceStoredBytes;
    if (large) turns_->acquire();
    struct release {
      decodeTurns* turns;
      ~release() {
        if (turns) turns->release();
      }
    } turn{large ? turns_.get() : nullptr};

    auto p = port_->Period(user_, id);
    if (!p) return twerrors::IsNotFound(p.error()) ? twerrors::Status() : twerrors::Fail(p.error());
    if (periods_++ > 0) out.push_back(',');
    if (!p->Logs || p->Logs->empty()) return written(out, [&p](json::Writer& w) { wire::Write(w, *p); });
    const std::vector<models::PeriodLog> logs = std::move(*p->Logs);
    p->Logs.emplace();
    TW_TRY(written(out, [&p](json::Writer& w) { wire::Write(w, *p); }));
    out.resize(out.size() - 2);  // the empty list's "]}" comes after the logs
    std::string piece;
    for (std::size_t i = 0; i < logs.size(); ++i) {
      if (i > 0) piece.push_back(',');
      const models::PeriodLog& log = logs[i];
      TW_TRY(written(piece, [&log](json::Writer& w) { wire::Write(w, log); }));
      if (piece.size() >= kPieceBytes) {
        TW_TRY(rest_->Append(piece));
        piece.clear();
      }
    }
    piece.append("]}");
    return rest_->Append(piece);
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
  const std::shared_ptr<decodeTurns> turns_;
  const models::User user_;
  bool started_ = false, done_ = false;
  std::vector<models::Activity> activities_;  // until the head is written
  const std::vector<std::string> ids_;
  std::size_t next_ = 0, periods_ = 0;
  // The logs and end of the period being written (a unique_ptr: the writer is moved).
  std::unique_ptr<Spool> rest_ = std::make_unique<Spool>(kHeldBytes);
};

// The memory an import's records take while decoded, per byte of its body, as its turn
// counts it before the body is read (at most the queue's whole budget: reading the records
// past that is refused).
constexpr std::size_t kDecodedPerBodyByte = 8;
// How long a refused import is asked to wait.
constexpr std::chrono::seconds kImportRetryAfter{5};

// An import refused its turn, answered through its completion.
void refuseImport(web::Completion& done, services::ImportQueue::Outcome why) {
  const char* text = why == services::ImportQueue::Outcome::kUserBusy
                         ? "An import into this account is in progress; try again later"
                         : "Too many imports in progress; try again later";
  done.Resume([text](web::Context& c) {
    c.AddHeader("Retry-After", std::to_string(kImportRetryAfter.count()));
    Respond(c, twerrors::New(503, text));
  });
}

// The handlers' shared state, fixed at registration; lives as long as the routes.
struct handlers {
  std::shared_ptr<const services::AuthService> auth;
  std::shared_ptr<const services::PortService> port;
  std::shared_ptr<services::ImportQueue> imports;
  std::shared_ptr<const services::IdempotencyService> keys;
  std::shared_ptr<decodeTurns> exportTurns = std::make_shared<decodeTurns>(kDecodingAtOnce);

  // GET /export: the document, streamed. What it lists is read here, on a worker, so that a
  // fault there is answered as any other; the periods are read as they are written.
  void exportData(web::Context& c) const {
    if (c.MoveToWorker()) return;
    auto user = CurrentUser(*auth, c);
    if (!user) return;
    auto activities = port->Activities(*user);
    if (!activities) return Respond(c, activities.error());
    auto ids = port->PeriodIDs(*user);
    if (!ids) return Respond(c, ids.error());
    c.Stream(200, "application/json; charset=utf-8",
             exportWriter(port, exportTurns, *user, std::move(*activities), std::move(*ids)));
  }

  // POST /import: the document's records, new in the current user's account, all or nothing.
  // The body is decoded only in the import's turn (ImportQueue), waited for without a thread.
  void importData(web::Context& c) const {
    auto user = CurrentUser(*auth, c);
    if (!user) return;
    const std::size_t weight = std::min(c.Req().body.size() * kDecodedPerBodyByte, imports->Budget());
    auto done = std::make_shared<web::Completion>(c.Defer());
    const auto outcome = imports->Enter(user->ID, weight, [this, done, user](services::ImportQueue::Turn turn) {
      done->Resume([this, user, turn = std::move(turn)](web::Context& c) { importNow(c, *user); });
    });
    if (outcome == services::ImportQueue::Outcome::kUserBusy || outcome == services::ImportQueue::Outcome::kQueueFull) {
      refuseImport(*done, outcome);
    }
  }

  // The import in its turn, on a worker. Its records may take the queue's whole budget.
  // Under the request's Idempotency-Key, whose digest covers the body before it goes.
  void importNow(web::Context& c, const models::User& user) const {
    Keyed(c, keys.get(), user, [&](repositories::Receipt* receipt) { importRecords(c, user, receipt); });
  }

  void importRecords(web::Context& c, const models::User& user, repositories::Receipt* receipt) const {
    std::optional<services::ExportRecords> records;
    {
      const std::string body = c.TakeRequestBody();
      auto document = json::ParseBody(body);
      if (!document) return Respond(c, document.error());
      auto read = ReadExportDocument(*document, imports->Budget());
      if (!read) return Respond(c, read.error());
      records = std::move(*read);
    }  // the body goes before the records are made ready and stored
    // The answer counts what the document holds: an import stores all of it or nothing.
    const std::int64_t activities = static_cast<std::int64_t>(records->Activities.size());
    const std::int64_t periods = static_cast<std::int64_t>(records->Periods.size());
    const auto fields = [&](json::Writer& w) {
      w.Key("imported");
      w.BeginObject();
      w.Key("activities");
      w.Int(activities);
      w.Key("periods");
      w.Int(periods);
      w.EndObject();
    };
    if (receipt) {
      auto made = EnvelopeAnswer(fields);
      if (!made) return Respond(c, made.error());
      receipt->Answer(std::move(*made));
    }
    auto stored = port->Import(user, std::move(*records), receipt);
    if (!stored) return Respond(c, stored.error());
    if (!AnswerMade(c, receipt)) AnswerEnvelope(c, fields);
  }
};

}  // namespace

void Port(web::RouterGroup& group, std::shared_ptr<const services::PortService> port,
          std::shared_ptr<services::ImportQueue> imports, std::shared_ptr<const services::AuthService> auth,
          std::size_t max_import_bytes, std::shared_ptr<const services::IdempotencyService> keys) {
  auto h = std::make_shared<const handlers>(handlers{
      .auth = std::move(auth), .port = std::move(port), .imports = std::move(imports), .keys = std::move(keys)});
  group.GET("/export", [h](web::Context& c) { h->exportData(c); });
  group.POST("/import", [h](web::Context& c) { h->importData(c); });
  // An import's body is held apart from the other bodies, in a budget as large as the queue's
  // (or one body, when that is larger): what import bodies take is then bounded by the queue's
  // budget as what their records take is.
  const std::size_t bodies = std::max(max_import_bytes, h->imports->Budget());
  group.BodiesApart("/import", max_import_bytes, bodies);
}

}  // namespace tidewren::api
