/*
 * Adds up whole numbers with units, taking them off the front of the text pair by pair. The
 * running sum is held to a fixed limit, which also keeps the arithmetic within 64 bits.
 */
#include "config/window_duration.h"

#include <cstdint>

namespace tidewren::config::internal {

namespace {

using std::chrono::nanoseconds;

// 366 days, so a leap year still fits.
constexpr std::int64_t kLimitNanos = std::int64_t{366} * 24 * 3600 * 1'000'000'000;

// The length of one unit at the front of `rest`, taking it off; 0 when none is there.
std::int64_t takeUnit(std::string_view& rest) {
  struct Unit {
    std::string_view name;
    std::int64_t nanos;
  };
  // "ms" before "m": the longer name wins.
  static constexpr Unit kUnits[] = {
      {"ms", 1'000'000}, {"h", 3'600'000'000'000}, {"m", 60'000'000'000}, {"s", 1'000'000'000}};
  for (const Unit& u : kUnits) {
    if (rest.starts_with(u.name)) {
      rest.remove_prefix(u.name.size());
      return u.nanos;
    }
  }
  // Zero can signal failure because no unit has that length.
  return 0;
}

}  // namespace

std::optional<nanoseconds> ParseWindowDuration(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t total = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::int64_t number = 0;
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
      number = number * 10 + (rest[digits] - '0');
      // Testing after each digit keeps `number` small enough that the next multiplication by ten
      // cannot overflow.
      if (number > kLimitNanos) return std::nullopt;
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    rest.remove_prefix(digits);
    const std::int64_t unit = takeUnit(rest);
    // The zero test must come first, as it guards the division. For "1h30m" the total goes from
    // 3'600'000'000'000 to 5'400'000'000'000.
    if (unit == 0 || number > (kLimitNanos - total) / unit) return std::nullopt;
    total += number * unit;
  }
  // A sum of zero, as from "0s", is returned as a duration and not as nullopt.
  return nanoseconds(total);
}

}  // namespace tidewren::config::internal
