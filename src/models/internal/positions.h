// The positions, in list order, of the live entries of a list whose key is one of a few keys
// fixed in advance (those that a run of updates looks up).
#pragma once

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tidewren::models::internal {

// Thread contract: one thread at a time.
// REQUIRES: the texts of the keys given to Want outlive the object.
class Positions {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // Adds a key that lookups will ask for; every Want comes before the first Add.
  void Want(std::string_view key) { queues_.try_emplace(key); }
  // True when no key is wanted: nothing needs to be recorded.
  bool Idle() const { return queues_.empty(); }
  bool Wanted(std::string_view key) const { return queues_.contains(key); }

  // Records `pos` as the last live entry with `key` when the key is wanted. Positions come in
  // increasing order.
  void Add(std::string_view key, std::size_t pos);
  // The first live position with `key`, or kNone. REQUIRES: `key` is wanted.
  [[nodiscard]] std::size_t First(std::string_view key) const;
  // Forgets the first live position with `key`. REQUIRES: First(key) != kNone.
  void DropFirst(std::string_view key);

 private:
  struct Queue {
    std::vector<std::size_t> positions;
    std::size_t head = 0;  // positions before it are gone
  };
  std::unordered_map<std::string_view, Queue> queues_;
};

// Live-entry counts by key, for the keys fixed in advance.
// Thread contract: one thread at a time.
// REQUIRES: the texts of the keys given to Want outlive the object.
class Counts {
 public:
  void Want(std::string_view key) { counts_.try_emplace(key, 0); }
  bool Idle() const { return counts_.empty(); }
  // Adds `delta` to the count of `key` when the key is wanted.
  void Add(std::string_view key, std::ptrdiff_t delta);
  // The count of `key`; 0 for a key not wanted.
  [[nodiscard]] std::ptrdiff_t Of(std::string_view key) const;

 private:
  std::unordered_map<std::string_view, std::ptrdiff_t> counts_;
};

}  // namespace tidewren::models::internal
