// Where in a request body a value sits, kept on the stack while reading and spelled out only
// for a fault text ("logs[3].score.amount").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tidewren::wire {

struct Path {
  const Path* parent = nullptr;  // null for the body itself
  std::string_view key;          // the member name; empty for a list element
  std::size_t index = 0;         // the element's place when `key` is empty

  // The body's root.
  static Path Root() { return Path{}; }
  Path Member(std::string_view k) const { return Path{this, k, 0}; }
  Path Element(std::size_t i) const { return Path{this, {}, i}; }

  // "" for the root, else the dotted path with [i] for elements.
  std::string Render() const;
};

}  // namespace tidewren::wire
