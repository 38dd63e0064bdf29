/*
 * Turns an error into a JSON answer, keeping the text of a 500 in the log and tying the two
 * together by a reference.
 */
#include "twerrors/respond.h"

#include "internal/generate/id.h"
#include "json/writer.h"
#include "log/log.h"

namespace tidewren::twerrors {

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

void Respond(web::Context& c, const Error& err) {
  TWErrorRef w = Wrap(err);
  // Tested after wrapping, so a TWError made with code 500 has its text withheld too.
  if (w->Code() == 500) {
    std::string ref = generate::ID("E", 16);
    log::Println({"Internal Server Error", ref, "--", log::Escape(err.Text())});
    c.JSON(500, ErrorBody(TWError(500, "Internal server error: ref " + ref)));
    return;
  }
  c.JSON(w->Code(), ErrorBody(*w));
}

}  // namespace tidewren::twerrors
