// The /api/period routes: list, read, create, change (with scored logs) and remove the user's periods.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/api.h"
#include "api/common.h"
#include "api/idempotent.h"
#include "api/principal.h"
#include "api/respond.h"
#include "api/session_filter.h"
#include "json/writer.h"
#include "models/activity.h"
#include "models/idempotency.h"
#include "models/period.h"
#include "services/owned.h"
#include "services/period.h"
#include "twerrors/try.h"
#include "wire/records.h"

namespace tidewren::api {

namespace {

// The period group's answer envelope; null or empty fields are left out.
struct resObj {
  const models::Period* Period = nullptr;
  const std::vector<models::Period>* Periods = nullptr;
  const std::vector<models::Activity>* Activities = nullptr;
};

// About the bytes of the envelope's JSON: a log takes some 330.
std::size_t expectedBytes(const resObj& res) {
  auto logs = [](const models::Period& p) { return p.Logs ? p.Logs->size() : 0; };
  std::size_t n = res.Period ? logs(*res.Period) : 0;
  if (res.Periods) {
    for (const models::Period& p : *res.Periods) n += logs(p) + 1;
  }
  return 512 + 360 * n;
}

// Writes the envelope's fields.
void fieldsOf(json::Writer& w, const resObj& res) {
  WriteRecordField(w, "period", res.Period);
  WriteListField(w, "periods", res.Periods);
  WriteListField(w, "activities", res.Activities);
}

// Answers 200 with the envelope written as JSON.
void answer(web::Context& c, const resObj& res) {
  AnswerEnvelope(c, [&res](json::Writer& w) { fieldsOf(w, res); }, expectedBytes(res));
}

// The envelope of a period written from its record, its logs read one at a time: the same
// bytes as `answer` gives for the period.
twerrors::Result<std::string> storedBody(const recordcodec::StoredPeriod& stored) {
  twerrors::Status logs;
  TW_ASSIGN(std::string body, EnvelopeBody(
                                  [&](json::Writer& w) {
                                    w.Key("period");
                                    wire::WritePeriod(w, stored.head, [&](json::Writer& out) {
                                      out.BeginArray();
                                      logs = stored.EachLog([&out](const models::PeriodLog& log) { wire::Write(out, log); });
                                      out.EndArray();
                                    });
                                  },
                                  512 + 360 * stored.logs.size()));
  TW_TRY(logs);
  return body;
}

// Makes the receipt's answer the envelope of the period a write leaves.
void answerWith(repositories::Receipt* receipt) {
  if (!receipt) return;
  receipt->OfPeriod = [](const models::Period& p) {
    const resObj res{.Period = &p};
    return EnvelopeAnswer([&res](json::Writer& w) { fieldsOf(w, res); }, expectedBytes(res));
  };
  receipt->OfStoredPeriod = [](const recordcodec::StoredPeriod& stored) -> twerrors::Result<models::IdempotentAnswer> {
    TW_ASSIGN(std::string body, storedBody(stored));
    return models::IdempotentAnswer{.Status = 200, .ContentType = std::string(kJSONType), .Body = std::move(body)};
  };
}

// The handlers' shared state, fixed at registration.
struct handlers {
  std::shared_ptr<const services::PeriodService> periods;
  std::shared_ptr<const services::AuthService> auth;
  std::shared_ptr<const services::IdempotencyService> keys;

  std::shared_ptr<const models::User> currentUser(web::Context& c) const { return CurrentUser(*auth, c); }

  // GET /: the user's periods sorted by start; with ?logs=none each has its summary in place
  // of its logs.
  void list(web::Context& c) const {
    auto user = currentUser(c);
    if (!user) return;
    if (const std::optional<std::string> logs = c.Req().Query("logs")) {
      if (*logs != "none") return Respond(c, twerrors::New(400, "The only value of \"logs\" is \"none\""));
      return listSummarised(c, *user);
    }
    auto list = periods->List(*user);
    if (!list) return Respond(c, list.error());
    std::size_t records = list->size();
    for (const models::Period& p : *list) records += p.Logs ? p.Logs->size() : 0;
    if (MovedForSize(c, records)) return;
    answer(c, {.Periods = &*list});
  }

  // GET /?logs=none: the periods, each with its summary and without its logs.
  void listSummarised(web::Context& c, const models::User& user) const {
    auto list = periods->ListSummarised(user);
    if (!list) return Respond(c, list.error());
    std::size_t records = list->size();
    for (const services::PeriodService::Summarised& p : *list) records += p.summary.Logs.LogCount;
    if (MovedForSize(c, records)) return;
    AnswerEnvelope(c, [&list](json::Writer& w) {
      if (list->empty()) return;
      w.Key("periods");
      w.BeginArray();
      for (const services::PeriodService::Summarised& p : *list) wire::Write(w, p.period, p.summary);
      w.EndArray();
    }, 512 + 256 * list->size());
  }

  // GET /:id: one period with the activities its goals name, in order of first use.
  void get(web::Context& c) const {
    auto user = currentUser(c);
    if (!user) return;
    // On a socket thread, a large period goes to a worker before it is read at all.
    if (c.InPlace()) {
      auto bytes = periods->StoredBytes(c.Param("id"));
      if (bytes && *bytes > kInPlaceStoredBytes && c.MoveToWorker()) return;
    }
    auto found = periods->Get(*user, c.Param("id"));
    if (!found) return Respond(c, found.error());
    AnswerTagged(c, services::EntityTag(found->period),
                 [&] { answer(c, {.Period = &found->period, .Activities = &found->activities}); });
  }

  // POST /: a new period of the user with fresh identifiers, no logs and present lists.
  void create(web::Context& c) const {
    auto user = currentUser(c);
    if (!user) return;
    auto body = ReadBody(c);
    if (!body) return;
    models::Period period;
    if (auto read = wire::Read(*body, period); !read) return Respond(c, read.error());
    Keyed(c, keys.get(), *user, [&](repositories::Receipt* receipt) {
      answerWith(receipt);
      auto created = periods->Create(*user, std::move(period), receipt);
      if (!created) return Respond(c, created.error());
      if (!AnswerMade(c, receipt)) answer(c, {.Period = &*created});
    });
  }

  // PATCH /:id: the update list applied as one change, added logs scored (see PeriodService).
  // The body is read before the period is looked up.
  void update(web::Context& c) const {
    auto user = currentUser(c);
    if (!user) return;
    auto body = ReadBody(c);
    if (!body) return;
    auto updates = wire::ReadPeriodUpdates(*body);
    if (!updates) return Respond(c, updates.error());
    const std::optional<repositories::Condition> condition = IfMatch(c);
    Keyed(c, keys.get(), *user, [&](repositories::Receipt* receipt) {
      answerWith(receipt);
      // A list that only adds and removes logs leaves the other logs' stored bytes as they are,
      // and its answer is written from the record.
      auto fast = periods->UpdateLogs(*user, c.Param("id"), *updates, condition ? &*condition : nullptr, receipt);
      if (!fast) return Respond(c, fast.error());
      if (*fast) {
        c.AddHeader("ETag", models::EntityTag(*(*fast)->record));
        if (AnswerMade(c, receipt)) return;
        auto body = storedBody(**fast);
        if (!body) return Respond(c, body.error());
        return c.JSON(200, std::move(*body));
      }
      auto updated = periods->Update(*user, c.Param("id"), *updates, condition ? &*condition : nullptr, receipt);
      if (!updated) return Respond(c, updated.error());
      // The new tag, so that a client can make its next conditional change at once.
      if (auto tag = services::EntityTag(*updated)) c.AddHeader("ETag", *tag);
      if (!AnswerMade(c, receipt)) answer(c, {.Period = &*updated});
    });
  }

  // DELETE /:id: removes the period with its logs.
  void remove(web::Context& c) const {
    auto user = currentUser(c);
    if (!user) return;
    const std::optional<repositories::Condition> condition = IfMatch(c);
    Keyed(c, keys.get(), *user, [&](repositories::Receipt* receipt) {
      answerWith(receipt);
      auto removed = periods->Remove(*user, c.Param("id"), condition ? &*condition : nullptr, receipt);
      if (!removed) return Respond(c, removed.error());
      if (!AnswerMade(c, receipt)) answer(c, {.Period = &*removed});
    });
  }
};

}  // namespace

void Period(web::RouterGroup& group, std::shared_ptr<const services::PeriodService> periods,
            std::shared_ptr<const services::AuthService> auth,
            std::shared_ptr<const services::IdempotencyService> keys) {
  group.UseBeforeBody(SessionFilter(auth, true));
  auto h = std::make_shared<const handlers>(handlers{std::move(periods), std::move(auth), std::move(keys)});
  group.GET("/", [h](web::Context& c) { h->list(c); });
  group.GET("/:id", [h](web::Context& c) { h->get(c); });
  group.POST("/", [h](web::Context& c) { h->create(c); });
  group.PATCH("/:id", [h](web::Context& c) { h->update(c); });
  group.DELETE("/:id", [h](web::Context& c) { h->remove(c); });
}

}  // namespace tidewren::api
