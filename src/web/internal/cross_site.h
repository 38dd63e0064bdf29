// Telling a browser's cross-site request that would change something from a same-site one.
#pragma once

#include <optional>
#include <string_view>

namespace tidewren::web::internal {

// Whether the method may change something: every method but GET, HEAD, OPTIONS and TRACE.
bool IsUnsafeMethod(std::string_view method);

// Whether a browser sent the request from another site. With `sec_fetch_site` (the
// Sec-Fetch-Site value, empty when absent) that header decides: only "cross-site" is
// (same-origin, same-site and none are not). Without it, an `origin` (nullopt when the request
// has no Origin) is cross-site unless its host and port are those of `host` (the Host value,
// or what a trusted proxy forwarded) and, when the request's `scheme` is known (TLS, or a
// trusted proxy's X-Forwarded-Proto), its scheme is that one; "null" and anything unreadable
// are cross-site. A request with neither header (a program's) is not.
bool IsCrossSite(std::string_view sec_fetch_site, std::optional<std::string_view> origin, std::string_view host,
                 std::optional<std::string_view> scheme = std::nullopt);

}  // namespace tidewren::web::internal
