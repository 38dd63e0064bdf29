// First occurrences through a linear-probing table of positions.
#include "models/internal/first_occurrences.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace tidewren::models::internal {

std::vector<bool> FirstOccurrences(std::span<const std::string> texts) {
  std::vector<bool> first(texts.size());
  // At most half full, so probes stay short.
  const std::size_t slots = std::bit_ceil(std::max<std::size_t>(16, 2 * texts.size()));
  const std::size_t mask = slots - 1;
  std::vector<std::size_t> at(slots, 0);         // position + 1 of the text held; 0 for empty
  std::vector<std::uint32_t> check(slots, 0);    // high bits of its hash, to skip most compares
  const std::hash<std::string_view> hash;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string_view text = texts[i];
    const std::size_t h = hash(text);
    const auto high = static_cast<std::uint32_t>(static_cast<std::uint64_t>(h) >> 32);
    std::size_t s = h & mask;
    while (at[s] != 0 && (check[s] != high || texts[at[s] - 1] != text)) s = (s + 1) & mask;
    if (at[s] != 0) continue;  // an equal text came before
    at[s] = i + 1;
    check[s] = high;
    first[i] = true;
  }
  return first;
}

}  // namespace tidewren::models::internal
