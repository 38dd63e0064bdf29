// Calendar dates as "YYYY-MM-DD" texts and day counts since 1970-01-01.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tidewren::chrono {

// The day count of a date written "YYYY-MM-DD" (years 0001 to 9999, a real calendar day);
// nullopt for any other text.
std::optional<std::int64_t> ParseDate(std::string_view text);

// The "YYYY-MM-DD" text of a day count (years 0001 to 9999).
std::string FormatDate(std::int64_t day);

}  // namespace tidewren::chrono
