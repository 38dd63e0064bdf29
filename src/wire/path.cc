/*
 * Spells a path by recursing to the root first, so parts append in order: logs, [3], .score.
 */
#include "wire/path.h"

namespace tidewren::wire {

std::string Path::Render() const {
  if (parent == nullptr) return "";
  std::string out = parent->Render();
  if (key.empty()) {
    out += "[" + std::to_string(index) + "]";
  } else {
    if (!out.empty()) out.push_back('.');
    out.append(key);
  }
  return out;
}

}  // namespace tidewren::wire
