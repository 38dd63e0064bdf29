// Deciding from a request's header alone whether its body may be read at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/values.h"
#include "web/internal/asio.h"
#include "web/internal/body_budget.h"
#include "web/internal/connection.h"
#include "web/internal/refusal.h"

namespace tidewren::web::internal {

// What a connection knows of its peer, fixed when it is accepted.
struct Peer {
  std::string remote;     // "ip:port"
  config::IPBytes ip{};
  bool trusted = false;   // one of the trusted proxies
  bool tls = false;       // accepted on a TLS listener
};

using Header = http::request_parser<http::string_body>::value_type;

// The scheme the client used: "https" over TLS; what a trusted proxy said in
// X-Forwarded-Proto ("http" or "https", the first value of the list); nullopt when unknown.
std::optional<std::string_view> KnownScheme(const Header& h, const Peer& peer);

// Checks, in this order, that at most one Authorization header came, the framing
// (Transfer-Encoding, Content-Length) and whether it is a browser's cross-site write: what
// is refused before anything else looks at the request.
std::optional<Refusal> Screen(const Header& h, const Peer& peer);

// Checks the body limit of the request's route (from Content-Length) and the process's body
// budget, which `share` takes the announced length from, for the client at `client` (see
// BodyBudget); for a route whose bodies are apart (RouterGroup::BodiesApart), its own limit
// and budget instead. Admitted: sets the parser's body limit for reading the body and gives nullopt.
std::optional<Refusal> Admit(http::request_parser<http::string_body>& parser, const config::IPBytes& client,
                             const ConnectionSettings& settings, BodyShare& share);

}  // namespace tidewren::web::internal
