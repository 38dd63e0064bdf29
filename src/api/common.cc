// Reading bodies and writing envelope answers.
#include "api/common.h"

#include <utility>

#include "api/respond.h"

namespace tidewren::api {

std::optional<json::Value> ReadBody(web::Context& c) {
  auto value = json::ParseBody(c.Req().body);
  if (!value) {
    Respond(c, value.error());
    return std::nullopt;
  }
  return std::move(*value);
}

twerrors::Result<std::string> EnvelopeBody(const std::function<void(json::Writer&)>& fields,
                                           std::size_t expected_bytes) {
  std::string body;
  body.reserve(expected_bytes);
  json::Writer w(body);
  w.BeginObject();
  fields(w);
  w.EndObject();
  // A value without a JSON form is a fault of the service, not of the client.
  if (!w.Ok()) return twerrors::Fail(twerrors::Error::Plain("cannot encode answer: " + w.Fault()));
  return body;
}

void AnswerEnvelope(web::Context& c, const std::function<void(json::Writer&)>& fields, std::size_t expected_bytes) {
  auto body = EnvelopeBody(fields, expected_bytes);
  if (!body) return Respond(c, body.error());
  c.JSON(200, std::move(*body));
}

}  // namespace tidewren::api
