// Decoding a parsed document into a Config, non-strictly, collecting every type fault.
#pragma once

#include <string>
#include <vector>

#include "config/config.h"
#include "config/document.h"

namespace tidewren::config::internal {

// Decodes `root` into `out`: unknown keys are ignored, a repeated key keeps its last value,
// absent keys leave fields as they were, null empties a field or a whole record.
// Gives one line per type fault ("line N: cannot unmarshal ..."), in file order.
std::vector<std::string> Decode(const Node& root, Config& out);

}  // namespace tidewren::config::internal
