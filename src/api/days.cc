// The /api/user/days route: the user's logs by calendar day of a time zone, with streaks.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "api/api.h"
#include "api/common.h"
#include "api/principal.h"
#include "api/respond.h"
#include "json/writer.h"
#include "services/days.h"
#include "wire/records.h"

namespace tidewren::api {

void Days(web::RouterGroup& group, std::shared_ptr<const services::DaysService> days,
          std::shared_ptr<const services::AuthService> auth) {
  group.GET("/days", [days = std::move(days), auth = std::move(auth)](web::Context& c) {
    auto user = CurrentUser(*auth, c);
    if (!user) return;
    // Every period of the user is read: never on a socket thread.
    if (c.MoveToWorker()) return;
    const web::Request& req = c.Req();
    auto report = days->Report(*user, req.Query("from").value_or(""), req.Query("to").value_or(""),
                               req.Query("tz").value_or(""));
    if (!report) return Respond(c, report.error());
    c.JSON(200, [&] {
      std::string out;
      out.reserve(256 + 128 * report->Days.size() + 96 * report->Streaks.size());
      json::Writer w(out);
      wire::Write(w, *report);
      return out;
    }());
  });
}

}  // namespace tidewren::api
