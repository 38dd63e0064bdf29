// Duration texts of the login settings: "15m", "1h30m", "90s", "500ms".
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace tidewren::config::internal {

// One or more whole numbers, each followed by its unit ("h", "m", "s" or "ms"), added up;
// nullopt for any other text and for a sum beyond a year.
std::optional<std::chrono::nanoseconds> ParseWindowDuration(std::string_view text);

}  // namespace tidewren::config::internal
