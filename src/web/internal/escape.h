// Percent-encoding of URL parts: query components, cookie values and paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tidewren::web::internal {

// Encodes `s` as a URL query component: unreserved bytes stay, a space becomes '+',
// every other byte becomes %XX.
std::string QueryEscape(std::string_view s);

// Decodes a URL query component ('+' is a space); nullopt for a malformed %-sequence.
std::optional<std::string> QueryUnescape(std::string_view s);

// Decodes a URL path ('+' stays '+'); nullopt for a malformed %-sequence.
std::optional<std::string> PathUnescape(std::string_view s);

// Encodes a decoded path for use in a URL: '/' and the bytes a path may hold as they are
// stay, everything else (controls, spaces, '%', '?', '#', '\\', non-ASCII) becomes %XX.
std::string PathEscape(std::string_view s);

}  // namespace tidewren::web::internal
