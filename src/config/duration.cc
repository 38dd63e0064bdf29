/*
 * Reads a duration as a run of number and unit pairs and adds them up in nanoseconds. Each pass
 * takes one pair off the front of the text, and every sum is tested before it is made, so overflow
 * gives nullopt.
 */
#include <cstdint>
#include <limits>

#include "config/values.h"

namespace tidewren::config {
namespace {

struct Unit {
  std::string_view name;
  std::int64_t nanoseconds;
};

// Longer names first, so that "ms" is not read as "m" followed by "s".
constexpr Unit kUnits[] = {
    {"ns", 1},           {"us", 1'000},          {"\xC2\xB5s", 1'000}, {"ms", 1'000'000},
    {"s", 1'000'000'000}, {"m", 60'000'000'000}, {"h", 3'600'000'000'000},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (text.empty()) return std::nullopt;
  // Whole nanoseconds, plus a fraction kept as a double: precise enough for settings.
  std::int64_t total = 0;
  while (!text.empty()) {
    std::size_t i = 0;
    while (i < text.size() && isDigit(text[i])) ++i;
    std::string_view whole = text.substr(0, i);
    std::string_view fraction;
    if (i < text.size() && text[i] == '.') {
      std::size_t start = ++i;
      while (i < text.size() && isDigit(text[i])) ++i;
      fraction = text.substr(start, i - start);
    }
    // Refuses a unit without a number, a lone "." and any sign, while ".5s" and "5.s" pass.
    if (whole.empty() && fraction.empty()) return std::nullopt;
    text.remove_prefix(i);

    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (text.starts_with(u.name)) {
        unit = &u;
        break;
      }
    }
    // Also reached when the text ends after a number, as in "60".
    if (unit == nullptr) return std::nullopt;
    text.remove_prefix(unit->name.size());

    std::int64_t value = 0;
    for (char c : whole) {
      // The limit is divided instead of multiplying the value, which could itself overflow.
      if (value > (kMax - (c - '0')) / 10) return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value > kMax / unit->nanoseconds) return std::nullopt;
    value *= unit->nanoseconds;
    double part = 0, scale = 1;
    for (char c : fraction) {
      scale /= 10;
      part += (c - '0') * scale;
    }
    // For "1.5h" the fraction 0.5 gives 1'800'000'000'000 on top of 3'600'000'000'000. Anything
    // below one nanosecond is cut off.
    const auto extra = static_cast<std::int64_t>(part * static_cast<double>(unit->nanoseconds));
    // The first test ensures that value + extra fits, which keeps the subtraction in the second
    // from going below zero.
    if (value > kMax - extra || total > kMax - value - extra) return std::nullopt;
    total += value + extra;
  }
  if (total == 0) return std::nullopt;
  return std::chrono::nanoseconds(total);
}

}  // namespace tidewren::config
