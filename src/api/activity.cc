// The /api/activity routes: list, read, create, change and remove the user's activities.
#include <memory>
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
#include "services/activity.h"
#include "services/owned.h"
#include "wire/records.h"

namespace tidewren::api {

namespace {

// The activity group's answer envelope; null or empty fields are left out.
struct resObj {
  const models::Activity* Activity = nullptr;
  const std::vector<models::Activity>* Activities = nullptr;
};

// Writes the envelope's fields.
void fieldsOf(json::Writer& w, const resObj& res) {
  WriteRecordField(w, "activity", res.Activity);
  WriteListField(w, "activities", res.Activities);
}

// Answers 200 with the envelope written as JSON.
void answer(web::Context& c, const resObj& res) {
  AnswerEnvelope(c, [&res](json::Writer& w) { fieldsOf(w, res); });
}

// Makes the receipt's answer the envelope of the activity a write leaves.
void answerWith(repositories::Receipt* receipt) {
  if (!receipt) return;
  receipt->OfActivity = [](const models::Activity& a) {
    return EnvelopeAnswer([&a](json::Writer& w) { fieldsOf(w, {.Activity = &a}); });
  };
}

// The handlers' shared state, fixed at registration.
struct handlers {
  std::shared_ptr<const services::ActivityService> activities;
  std::shared_ptr<const services::AuthService> auth;
  std::shared_ptr<const services::IdempotencyService> keys;

  std::shared_ptr<const models::User> currentUser(web::Context& c) const { return CurrentUser(*auth, c); }

  // GET /: the user's activities sorted by name.
  void list(web::Context& c) const {
    auto user = currentUser(c);
    if (!user) return;
    auto list = activities->List(*user);
    if (!list) return Respond(c, list.error());
    if (MovedForSize(c, list->size())) return;
    answer(c, {.Activities = &*list});
  }

  // GET /:id: one of the user's activities.
  void get(web::Context& c) const {
    auto user = currentUser(c);
    if (!user) return;
    auto activity = activities->Get(*user, c.Param("id"));
    if (!activity) return Respond(c, activity.error());
    AnswerTagged(c, services::EntityTag(*activity), [&] { answer(c, {.Activity = &*activity}); });
  }

  // POST /: a new activity of the user, with fresh identifiers.
  void create(web::Context& c) const {
    auto user = currentUser(c);
    if (!user) return;
    auto body = ReadBody(c);
    if (!body) return;
    models::Activity activity;
    if (auto read = wire::Read(*body, activity); !read) return Respond(c, read.error());
    Keyed(c, keys.get(), *user, [&](repositories::Receipt* receipt) {
      answerWith(receipt);
      auto created = activities->Create(*user, std::move(activity), receipt);
      if (!created) return Respond(c, created.error());
      if (!AnswerMade(c, receipt)) answer(c, {.Activity = &*created});
    });
  }

  // PATCH /:id: applies the update list; the body is read before the lookup.
  void update(web::Context& c) const {
    auto user = currentUser(c);
    if (!user) return;
    auto body = ReadBody(c);
    if (!body) return;
    auto updates = wire::ReadActivityUpdates(*body);
    if (!updates) return Respond(c, updates.error());
    const std::optional<repositories::Condition> condition = IfMatch(c);
    Keyed(c, keys.get(), *user, [&](repositories::Receipt* receipt) {
      answerWith(receipt);
      auto updated = activities->Update(*user, c.Param("id"), *updates, condition ? &*condition : nullptr, receipt);
      if (!updated) return Respond(c, updated.error());
      if (!AnswerMade(c, receipt)) answer(c, {.Activity = &*updated});
    });
  }

  // DELETE /:id: removes the activity unless a period of the user has a goal for it.
  void remove(web::Context& c) const {
    auto user = currentUser(c);
    if (!user) return;
    const std::optional<repositories::Condition> condition = IfMatch(c);
    Keyed(c, keys.get(), *user, [&](repositories::Receipt* receipt) {
      answerWith(receipt);
      auto removed = activities->Remove(*user, c.Param("id"), condition ? &*condition : nullptr, receipt);
      if (!removed) return Respond(c, removed.error());
      if (!AnswerMade(c, receipt)) answer(c, {.Activity = &*removed});
    });
  }
};

}  // namespace

void Activity(web::RouterGroup& group, std::shared_ptr<const services::ActivityService> activities,
              std::shared_ptr<const services::AuthService> auth,
              std::shared_ptr<const services::IdempotencyService> keys) {
  group.UseBeforeBody(SessionFilter(auth, true));
  auto h = std::make_shared<const handlers>(handlers{std::move(activities), std::move(auth), std::move(keys)});
  group.GET("/", [h](web::Context& c) { h->list(c); });
  group.GET("/:id", [h](web::Context& c) { h->get(c); });
  group.POST("/", [h](web::Context& c) { h->create(c); });
  group.PATCH("/:id", [h](web::Context& c) { h->update(c); });
  group.DELETE("/:id", [h](web::Context& c) { h->remove(c); });
}

}  // namespace tidewren::api
