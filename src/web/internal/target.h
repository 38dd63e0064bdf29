// Splitting a request target into its decoded, cleaned path and its raw query.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tidewren::web::internal {

struct Target {
  std::string path;       // percent-decoded and cleaned
  std::string raw_query;  // after the first '?', undecoded
};

// Reads an origin-form ("/p?q"), absolute-form ("http://host/p?q") or "*" target.
// nullopt for any other form or a malformed %-sequence in the path.
std::optional<Target> ParseTarget(std::string_view target);

// `base` and `relative` joined by one '/' and cleaned; keeps the trailing slash of `relative`.
std::string JoinPaths(std::string_view base, std::string_view relative);

}  // namespace tidewren::web::internal
