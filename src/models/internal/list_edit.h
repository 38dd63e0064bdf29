// A record's list under a run of edits, each in O(1): removals leave tombstones, appends go to
// a side list whose elements never move, and Finish writes the live elements back, in order, once.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace tidewren::models::internal {

// Positions 0..Size()-1 name the list's own elements first, then the appended ones; a position
// keeps naming the same element until Finish.
// Thread contract: one thread at a time.
// REQUIRES: nothing else changes `list` between construction and Finish.
template <class T>
class ListEdit {
 public:
  explicit ListEdit(std::optional<std::vector<T>>& list) : list_(list), base_(list ? list->size() : 0) {}

  // Every position ever given, live or removed.
  std::size_t Size() const { return base_ + added_.size(); }
  bool Live(std::size_t pos) const { return pos >= dead_.size() || !dead_[pos]; }
  T& At(std::size_t pos) { return pos < base_ ? (*list_)[pos] : added_[pos - base_]; }

  // Appends `value` (making a null list present at Finish); gives its position.
  std::size_t Append(T value) {
    added_.push_back(std::move(value));
    return Size() - 1;
  }

  // REQUIRES: `pos` is live.
  void Remove(std::size_t pos) {
    if (dead_.size() <= pos) dead_.resize(Size());
    dead_[pos] = true;
    ++removed_;
  }

  // Writes the live elements back into the list, in position order. Nothing may be used after.
  void Finish() {
    if (removed_ == 0 && added_.empty()) return;
    if (!list_) list_.emplace();
    std::vector<T>& list = *list_;
    std::size_t kept = 0;
    if (removed_ != 0) {
      for (std::size_t pos = 0; pos < base_; ++pos) {
        if (!Live(pos)) continue;
        if (kept != pos) list[kept] = std::move(list[pos]);
        ++kept;
      }
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
    }
    list.reserve(list.size() + added_.size());
    for (std::size_t i = 0; i < added_.size(); ++i) {
      if (Live(base_ + i)) list.push_back(std::move(added_[i]));
    }
  }

 private:
  std::optional<std::vector<T>>& list_;
  const std::size_t base_;  // the list's own length; never changes
  std::deque<T> added_;
  std::vector<bool> dead_;  // by position; shorter than Size() where nothing was removed
  std::size_t removed_ = 0;
};

}  // namespace tidewren::models::internal
