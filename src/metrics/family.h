// A metric with labels: one child value per combination of label values, made on first use.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <span>
#include <thread>
#include <utility>
#include <vector>

namespace tidewren::metrics {

// The children live in a table of fixed capacity, so that finding one takes no lock: a use
// with values not yet seen claims a free slot with one compare-and-swap. A family has a
// bounded number of children; once its table is full, uses with new values go to a child
// that is never shown (Dropped counts them). Label values must never carry user data.
// Thread contract: With and ForEach are safe from any thread, concurrently.
template <class T>
class Family {
 public:
  using Make = std::function<std::unique_ptr<T>()>;

  // `capacity`: the most children it holds.
  Family(std::vector<std::string> label_names, std::size_t capacity, Make make)
      : names_(std::move(label_names)),
        size_(TableSize(capacity)),
        capacity_(capacity),
        slots_(new Slot[size_]),
        make_(std::move(make)),
        overflow_(make_()) {}
  Family(const Family&) = delete;
  Family& operator=(const Family&) = delete;

  const std::vector<std::string>& LabelNames() const { return names_; }

  // The child for `values` (one per label name, in their order). Missing values count as
  // empty, extra ones are ignored.
  T& With(std::initializer_list<std::string_view> values) { return With(std::span(values.begin(), values.size())); }
  T& With(std::span<const std::string_view> values) {
    const std::uint64_t h = Hash(values);
    for (std::size_t probe = 0; probe < size_; ++probe) {
      Slot& slot = slots_[(h + probe) & (size_ - 1)];
      int state = slot.state.load(std::memory_order_acquire);
      if (state == kFree) {
        if (used_.fetch_add(1, std::memory_order_relaxed) >= capacity_) {
          used_.fetch_sub(1, std::memory_order_relaxed);
          break;
        }
        if (slot.state.compare_exchange_strong(state, kFilling, std::memory_order_acquire)) {
          slot.hash = h;
          slot.values.clear();
          for (std::size_t i = 0; i < names_.size(); ++i) {
            slot.values.emplace_back(i < values.size() ? values[i] : std::string_view());
          }
          slot.child = make_();
          slot.state.store(kReady, std::memory_order_release);
          return *slot.child;
        }
        used_.fetch_sub(1, std::memory_order_relaxed);  // another thread took it first
      }
      while (state == kFilling) {
        std::this_thread::yield();
        state = slot.state.load(std::memory_order_acquire);
      }
      if (slot.hash == h && Same(slot.values, values)) return *slot.child;
    }
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return *overflow_;
  }

  // Calls `fn(values, child)` for every child, ordered by label values.
  void ForEach(const std::function<void(const std::vector<std::string>&, const T&)>& fn) const {
    std::vector<const Slot*> ready;
    for (std::size_t i = 0; i < size_; ++i) {
      if (slots_[i].state.load(std::memory_order_acquire) == kReady) ready.push_back(&slots_[i]);
    }
    std::sort(ready.begin(), ready.end(), [](const Slot* a, const Slot* b) { return a->values < b->values; });
    for (const Slot* s : ready) fn(s->values, *s->child);
  }

  // Uses that found the table full.
  std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  enum : int { kFree = 0, kFilling = 1, kReady = 2 };
  struct Slot {
    std::atomic<int> state{kFree};
    std::uint64_t hash = 0;            // written before state turns kReady, never after
    std::vector<std::string> values;   // the same
    std::unique_ptr<T> child;          // the same
  };

  static std::size_t TableSize(std::size_t capacity) {
    std::size_t n = 4;
    while (n < 2 * capacity) n *= 2;
    return n;
  }
  std::uint64_t Hash(std::span<const std::string_view> values) const {
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (i < values.size()) {
        for (unsigned char c : values[i]) h = (h ^ c) * 1099511628211ull;
      }
      h = (h ^ 0xff) * 1099511628211ull;  // between two values
    }
    return h;
  }
  bool Same(const std::vector<std::string>& have, std::span<const std::string_view> values) const {
    for (std::size_t i = 0; i < have.size(); ++i) {
      if (have[i] != (i < values.size() ? values[i] : std::string_view())) return false;
    }
    return true;
  }

  // Fixed after construction.
  const std::vector<std::string> names_;
  const std::size_t size_;      // a power of two, at least twice the capacity
  const std::size_t capacity_;
  const std::unique_ptr<Slot[]> slots_;
  const Make make_;
  const std::unique_ptr<T> overflow_;

  std::atomic<std::size_t> used_{0};
  std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace tidewren::metrics
