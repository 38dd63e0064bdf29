// The connections of one socket thread in one waiting state (between two requests, or in the
// middle of a request head), oldest first: the ones to close when the process runs out of
// descriptors.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "web/internal/asio.h"

namespace tidewren::web::internal {

// REQUIRES: Add, Remove and CloseOldest on the socket thread the list belongs to;
// OldestSince and Size from any thread (they may lag behind by a moment).
class IdleList {
 public:
  // One connection's place in the list; on it only while the connection waits.
  class Entry {
   public:
    explicit Entry(tcp::socket& socket) : socket_(socket) {}
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

   private:
    friend class IdleList;
    tcp::socket& socket_;
    Entry* prev_ = nullptr;
    Entry* next_ = nullptr;
    bool listed_ = false;
    std::chrono::steady_clock::time_point since_{};
  };

  // An entry on the list from its making to its end (unless closed off it first).
  class Scope {
   public:
    Scope(IdleList& list, tcp::socket& socket) : list_(list), entry_(socket) { list_.Add(entry_); }
    ~Scope() { list_.Remove(entry_); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    IdleList& list_;
    Entry entry_;
  };

  IdleList() = default;
  IdleList(const IdleList&) = delete;
  IdleList& operator=(const IdleList&) = delete;

  // Puts `e` at the end: the connection waits from now on.
  void Add(Entry& e);
  // Takes `e` off, if it is on.
  void Remove(Entry& e);
  // Closes the sockets of the `n` oldest entries that have waited at least `min_age` and takes
  // them off (their connections then see their wait end with the socket closed); gives how
  // many it closed.
  std::size_t CloseOldest(std::size_t n, std::chrono::steady_clock::duration min_age = {});

  // Since when the oldest entry has waited, in steady-clock ticks; 0 when the list is empty.
  std::int64_t OldestSince() const { return oldest_since_.load(std::memory_order_relaxed); }
  std::size_t Size() const { return size_.load(std::memory_order_relaxed); }

 private:
  void Publish();

  Entry* head_ = nullptr;
  Entry* tail_ = nullptr;
  std::atomic<std::int64_t> oldest_since_{0};
  std::atomic<std::size_t> size_{0};
};

}  // namespace tidewren::web::internal
