// Request paths: CleanPath, and Router::Serve on the service's route table with stand-in
// handlers. The input is "<method>\n<target>\n<X-Forwarded-Prefix>" (missing parts are empty),
// the target and the header limited to the bytes the HTTP parser lets through.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "web/web.h"

namespace {

using namespace tidewren;

// The route table of the service, each route answering 200 with its path parameter.
const web::Router& routes() {
  static const web::Router* router = [] {
    auto* r = new web::Router();
    auto answer = [](web::Context& c) { c.JSON(200, std::string(c.Param("id"))); };
    web::RouterGroup& user = r->Group("/api/user");
    user.Use([](web::Context&) {});
    user.GET("/", answer);
    user.POST("/register", answer);
    user.POST("/login", answer);
    user.POST("/logout", answer);
    for (const char* prefix : {"/api/activity", "/api/period"}) {
      web::RouterGroup& g = r->Group(prefix);
      g.Use([](web::Context&) {});
      g.GET("/", answer);
      g.GET("/:id", answer);
      g.POST("/", answer);
      g.PATCH("/:id", answer);
      g.DELETE("/:id", answer);
    }
    return r;
  }();
  return *router;
}

// Cuts the next line off `in`.
std::string_view nextLine(std::string_view& in) {
  std::size_t end = in.find('\n');
  std::string_view line = in.substr(0, end);
  in.remove_prefix(end == std::string_view::npos ? in.size() : end + 1);
  return line;
}

// The bytes of `s` that the HTTP parser lets through: a request target holds no control
// character, space or DEL; a header value may hold spaces and tabs besides.
std::string asReceived(std::string_view s, bool header_value) {
  std::string out;
  for (unsigned char b : s) {
    if ((b > 0x20 && b != 0x7f) || (header_value && (b == ' ' || b == '\t'))) out.push_back(static_cast<char>(b));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string_view method = nextLine(in);
  const std::string target = asReceived(nextLine(in), false);
  const std::string prefix = asReceived(nextLine(in), true);

  // Cleaning is idempotent and always gives an absolute path without "." or ".." segments.
  const std::string clean = web::CleanPath(target);
  FUZZ_CHECK(!clean.empty() && clean.front() == '/');
  FUZZ_CHECK(web::CleanPath(clean) == clean);
  FUZZ_CHECK(clean.find("/../") == std::string::npos && clean.find("/./") == std::string::npos);

  web::Request req;
  req.method = std::string(method);
  req.target = target;
  if (!prefix.empty()) req.headers.emplace_back("X-Forwarded-Prefix", prefix);
  web::Context c(std::move(req));
  routes().Serve(c);
  const int status = c.Status();
  FUZZ_CHECK(status == 200 || status == 301 || status == 307 || status == 400 || status == 404);
  if (status == 200) FUZZ_CHECK(c.Body().find('/') == std::string::npos);  // ":id" is one segment
  if (status == 301 || status == 307) {
    bool located = false;
    for (const auto& [name, value] : c.Headers()) {
      if (name == "Location") {
        located = true;
        FUZZ_CHECK(!value.empty() && value.front() == '/');
        FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos);
      }
    }
    FUZZ_CHECK(located);
  }
  return 0;
}
