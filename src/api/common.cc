#include "api/common.h"

#include <utility>

#include "twerrors/respond.h"

namespace tidewren::api {

std::optional<json::Value> ReadBody(web::Context& c) {
  auto value = json::ParseBody(c.Req().body);
  if (!value) {
    twerrors::Respond(c, value.error());
    return std::nullopt;
  }
  return std::move(*value);
}

void AnswerOK(web::Context& c, std::string body, bool writer_ok, const std::string& writer_fault) {
  if (!writer_ok) {
    // A value that has no JSON form (a time outside years 0 to 9999, a number that isn't
    // finite) is a fault of the service, not of the client: 500 with a logged reference.
    twerrors::Respond(c, twerrors::Error::Plain("cannot encode answer: " + writer_fault));
    return;
  }
  c.JSON(200, std::move(body));
}

std::shared_ptr<const models::User> CurrentUser(const services::AuthService& auth, web::Context& c) {
  auto user = auth.UserFromContext(c);
  if (!user) twerrors::Respond(c, twerrors::Unauthorized());
  return user;
}

}  // namespace tidewren::api
