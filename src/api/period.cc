// The /api/period routes: list, read, create, change (with scored logs) and remove the user's periods.
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/api.h"
#include "api/common.h"
#include "json/writer.h"
#include "models/activity.h"
#include "models/period.h"
#include "services/period.h"
#include "twerrors/respond.h"
#include "wire/records.h"

namespace tidewren::api {

namespace {

using twerrors::Respond;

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

// Answers 200 with the envelope written as JSON.
void answer(web::Context& c, const resObj& res) {
  AnswerEnvelope(c, [&res](json::Writer& w) {
    WriteRecordField(w, "period", res.Period);
    WriteListField(w, "periods", res.Periods);
    WriteListField(w, "activities", res.Activities);
  }, expectedBytes(res));
}

// The handlers' shared state, fixed at registration.
struct handlers {
  std::shared_ptr<database::Database> db;
  std::shared_ptr<const services::PeriodService> periods;
  std::shared_ptr<services::AuthService> auth;

  std::shared_ptr<const models::User> currentUser(web::Context& c) const { return CurrentUser(*auth, c); }

  // GET /: the user's periods sorted by start.
  void list(web::Context& c) const {
    auto user = currentUser(c);
    if (!user) return;
    auto periods = db->Periods().ListUser(*user);
    if (!periods) return Respond(c, periods.error());
    std::size_t records = periods->size();
    for (const models::Period& p : *periods) records += p.Logs ? p.Logs->size() : 0;
    if (MovedForSize(c, records)) return;
    std::sort(periods->begin(), periods->end(), models::PeriodsByFrom);
    answer(c, {.Periods = &*periods});
  }

  // GET /:id: one period with the activities its goals name, in order of first use.
  void get(web::Context& c) const {
    auto user = currentUser(c);
    if (!user) return;
    const ctx::Context& rc = c.RequestContext();
    // On a socket thread, a large period goes to a worker before it is read at all.
    if (c.InPlace()) {
      auto bytes = db->Periods().StoredBytes(c.Param("id"));
      if (bytes && *bytes > kInPlaceStoredBytes && c.MoveToWorker()) return;
    }
    auto period = FindOwned(db->Periods(), rc, c.Param("id"), user->ID, "Period");
    if (!period) return Respond(c, period.error());
    std::vector<models::Activity> activities;
    std::set<std::string, std::less<>> seen;
    for (const models::PeriodGoal& goal : period->Goals.value_or(std::vector<models::PeriodGoal>{})) {
      if (!seen.insert(goal.ActivityID).second) continue;
      auto activity = FindOwned(db->Activities(), rc, goal.ActivityID, user->ID, "Activity");
      if (!activity) return Respond(c, activity.error());
      activities.push_back(std::move(*activity));
    }
    answer(c, {.Period = &*period, .Activities = &activities});
  }

  // POST /: a new period of the user with fresh identifiers, no logs and present lists.
  void create(web::Context& c) const {
    auto user = currentUser(c);
    if (!user) return;
    auto body = ReadBody(c);
    if (!body) return;
    models::Period period;
    if (auto read = wire::Read(*body, period); !read) return Respond(c, read.error());
    auto created = periods->Create(c.RequestContext(), *user, std::move(period));
    if (!created) return Respond(c, created.error());
    answer(c, {.Period = &*created});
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
    auto updated = periods->Update(c.RequestContext(), *user, c.Param("id"), *updates);
    if (!updated) return Respond(c, updated.error());
    answer(c, {.Period = &*updated});
  }

  // DELETE /:id: removes the period with its logs.
  void remove(web::Context& c) const {
    auto user = currentUser(c);
    if (!user) return;
    const ctx::Context& rc = c.RequestContext();
    auto period = FindOwned(db->Periods(), rc, c.Param("id"), user->ID, "Period");
    if (!period) return Respond(c, period.error());
    if (auto removed = db->Periods().Remove(*period); !removed) return Respond(c, removed.error());
    answer(c, {.Period = &*period});
  }
};

}  // namespace

void Period(web::RouterGroup& group, std::shared_ptr<database::Database> db,
            std::shared_ptr<const services::PeriodService> periods, std::shared_ptr<services::AuthService> auth) {
  group.UseBeforeBody(auth->SessionMiddleware(true));
  auto h = std::make_shared<const handlers>(handlers{std::move(db), std::move(periods), std::move(auth)});
  group.GET("/", [h](web::Context& c) { h->list(c); });
  group.GET("/:id", [h](web::Context& c) { h->get(c); });
  group.POST("/", [h](web::Context& c) { h->create(c); });
  group.PATCH("/:id", [h](web::Context& c) { h->update(c); });
  group.DELETE("/:id", [h](web::Context& c) { h->remove(c); });
}

}  // namespace tidewren::api
