// The listener that sends every plain HTTP request over to the HTTPS one.
#include <string>
#include <string_view>

#include "web/tls.h"
#include "web/web.h"

namespace tidewren::web {
namespace {

// The host of a Host value without its port: "example.org", "[2001:db8::1]".
std::string_view WithoutPort(std::string_view host) {
  if (!host.empty() && host.front() == '[') return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.find(':'));
}

// The path and query of a request target, also of an absolute one ("http://h/p?q").
std::string_view PathAndQuery(std::string_view target) {
  if (target.starts_with('/')) return target;
  if (std::size_t scheme = target.find("://"); scheme != std::string_view::npos) {
    std::size_t path = target.find('/', scheme + 3);
    if (path != std::string_view::npos) return target.substr(path);
  }
  return "/";
}

}  // namespace

void InstallHttpsRedirect(Router& router, unsigned short https_port) {
  const std::string port = https_port == 443 ? "" : ":" + std::to_string(https_port);
  router.Fallback([port](Context& c) {
    const std::string_view host = WithoutPort(c.Req().Header("Host"));
    if (host.empty() || host.find_first_of("/?#@ \t") != std::string_view::npos) {
      c.Data(400, "text/plain; charset=utf-8", "400 Bad Request: no host to redirect to");
      return;
    }
    c.AddHeader("Location", "https://" + std::string(host) + port + std::string(PathAndQuery(c.Req().target)));
    c.Data(308, "", "");
  });
}

}  // namespace tidewren::web
