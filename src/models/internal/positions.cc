// Positions and counts of the live entries with a wanted key.
#include "models/internal/positions.h"

namespace tidewren::models::internal {

void Positions::Add(std::string_view key, std::size_t pos) {
  auto it = queues_.find(key);
  if (it != queues_.end()) it->second.positions.push_back(pos);
}

std::size_t Positions::First(std::string_view key) const {
  auto it = queues_.find(key);
  if (it == queues_.end()) return kNone;
  const Queue& q = it->second;
  return q.head < q.positions.size() ? q.positions[q.head] : kNone;
}

// Advancing head leaves the vector as it is, so a drop costs O(1). With positions {2, 5}, First
// gives 2, then 5 after one drop, and kNone after the second, when head equals the size. A
// position added after that becomes the first again.
void Positions::DropFirst(std::string_view key) {
  auto it = queues_.find(key);
  if (it != queues_.end()) ++it->second.head;
}

void Counts::Add(std::string_view key, std::ptrdiff_t delta) {
  auto it = counts_.find(key);
  // The delta may be negative: PeriodEdit passes -1 when it removes a goal.
  if (it != counts_.end()) it->second += delta;
}

std::ptrdiff_t Counts::Of(std::string_view key) const {
  auto it = counts_.find(key);
  return it == counts_.end() ? 0 : it->second;
}

}  // namespace tidewren::models::internal
