// Which texts of a list are the first of their kind.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace tidewren::models::internal {

// One flag per text: true where no earlier text is equal byte for byte. One hash per text
// into an open-addressing table (no allocation per text).
[[nodiscard]] std::vector<bool> FirstOccurrences(std::span<const std::string> texts);

}  // namespace tidewren::models::internal
