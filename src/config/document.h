// The first YAML document of a text as a small tree that keeps what decoding needs:
// each node's line, its tag (quoted or plain) and every mapping entry, duplicates included.
#pragma once

#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "twerrors/twerrors.h"

namespace tidewren::config::internal {

struct Node {
  enum class Kind { kNull, kScalar, kSequence, kMapping };
  Kind kind = Kind::kNull;
  int line = 0;     // 1-based
  std::string tag;  // "?" plain, "!" quoted, otherwise an explicit tag
  std::string value;  // scalar text
  std::vector<const Node*> items;                             // sequence
  std::vector<std::pair<const Node*, const Node*>> entries;   // mapping, in file order
};

// Owns the nodes; `root` points into them (aliases share nodes).
struct Document {
  std::vector<std::unique_ptr<Node>> nodes;
  const Node* root = nullptr;
};

// Parses the first document only. nullopt when the text holds no document at all;
// a syntax error gives "yaml: line N: <reason>".
twerrors::Result<std::optional<Document>> ParseFirstDocument(std::istream& in);

}  // namespace tidewren::config::internal
