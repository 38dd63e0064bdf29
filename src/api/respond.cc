// Turning an error into an HTTP answer: the TWError envelope, or a 500 under a logged reference.
#include "api/respond.h"

#include "internal/generate/id.h"
#include "json/writer.h"
#include "log/log.h"

namespace tidewren::api {

using twerrors::TWError;
using twerrors::TWErrorRef;

std::string ErrorBody(const TWError& e) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("error");
  w.BeginObject();
  w.Key("code");
  w.Int(e.Code());
  w.Key("text");
  w.String(e.Text());
  w.EndObject();
  w.EndObject();
  return out;
}

void Respond(web::Context& c, const twerrors::Error& err) {
  TWErrorRef w = twerrors::Wrap(err);
  if (w->Code() == 500) {
    std::string ref = generate::ID("E", 16);
    log::Println({"Internal Server Error", ref, "--", log::Escape(err.Text())});
    c.JSON(500, ErrorBody(TWError(500, "Internal server error: ref " + ref)));
    return;
  }
  c.JSON(w->Code(), ErrorBody(*w));
}

}  // namespace tidewren::api
