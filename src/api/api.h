// Registration of the route groups.
#pragma once

#include <cstddef>
#include <memory>

#include "services/activity.h"
#include "services/auth.h"
#include "services/days.h"
#include "services/health.h"
#include "services/idempotency.h"
#include "services/import_queue.h"
#include "services/period.h"
#include "services/port.h"
#include "web/web.h"

namespace tidewren::api {

// Adds SessionFilter(false), run on the header; GET "/", POST "/register" and
// "/login" (whose bodies may take the body budget's reserve), "/logout"; then a filter, run on the
// header, that answers 401 without a user for every route added to the group afterwards.
void User(web::RouterGroup& group, std::shared_ptr<services::AuthService> auth);
// GET and POST "/tokens", DELETE "/tokens/:id": personal access tokens, for a logged-in
// session only. Goes on the group of User, whose filter it relies on.
void Tokens(web::RouterGroup& group, std::shared_ptr<const services::AuthService> auth);
// POST "/password", GET and DELETE "/sessions", DELETE "/sessions/:handle" and DELETE "/":
// the user's own account, for a logged-in session only (403 with a token). Goes on the group of
// User, whose filter it relies on.
void Account(web::RouterGroup& group, std::shared_ptr<services::AuthService> auth);
// GET "/export" and POST "/import" on the user group, after User (whose session filter they
// share; both need a session: 401 otherwise). Imports take turns through `imports`; their
// bodies may take `max_import_bytes` (whatever the server's and the group's limits), held
// apart from the server's body budget (RouterGroup::BodiesApart), and their records the
// queue's whole budget.
void Port(web::RouterGroup& group, std::shared_ptr<const services::PortService> port,
          std::shared_ptr<services::ImportQueue> imports, std::shared_ptr<const services::AuthService> auth,
          std::size_t max_import_bytes, std::shared_ptr<const services::IdempotencyService> keys = nullptr);
// GET "/days" on the user group, after User (whose filter it relies on; a session or a token):
// the day report of services::DaysService for the query's "from", "to" and "tz", made on a
// worker.
void Days(web::RouterGroup& group, std::shared_ptr<const services::DaysService> days,
          std::shared_ptr<const services::AuthService> auth);
// Adds SessionFilter(true), run on the header (a request without a session is refused
// before its body is read); GET "/", GET "/:id", POST "/", PATCH "/:id", DELETE "/:id".
// GET "/:id" carries an ETag; PATCH and DELETE take If-Match; the writes take
// Idempotency-Key through `keys` (none: ignored).
void Activity(web::RouterGroup& group, std::shared_ptr<const services::ActivityService> activities,
              std::shared_ptr<const services::AuthService> auth,
              std::shared_ptr<const services::IdempotencyService> keys = nullptr);
// As Activity: SessionFilter(true) on the header; the same five routes.
void Period(web::RouterGroup& group, std::shared_ptr<const services::PeriodService> periods,
            std::shared_ptr<const services::AuthService> auth,
            std::shared_ptr<const services::IdempotencyService> keys = nullptr);

// GET and HEAD "/healthz" (200 while the process serves) and "/readyz" (200 while the
// database answers a read, else 503), with small JSON bodies that are never cached. A change
// of readiness is logged once, with its reason (HealthService).
void Health(web::RouterGroup& group, std::shared_ptr<const services::HealthService> health);

}  // namespace tidewren::api
