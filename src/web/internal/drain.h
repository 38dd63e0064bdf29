// Where a server's graceful stop and its open connections meet.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

namespace tidewren::web::internal {

// Counts the open connections of one server and runs the end of its stop once the last of
// them has gone. Thread contract: every member is safe from any thread.
class Drain {
 public:
  // One open connection, counted until the ticket goes. Move-only.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept : drain_(other.drain_) { other.drain_ = nullptr; }
    Ticket& operator=(Ticket&&) = delete;
    Ticket(const Ticket&) = delete;
    ~Ticket() {
      if (drain_ != nullptr) drain_->leave();
    }

   private:
    friend class Drain;
    explicit Ticket(Drain* drain) : drain_(drain) {}
    Drain* drain_;
  };

  Drain() = default;
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;

  // Counts a newly accepted connection.
  [[nodiscard]] Ticket Enter();
  // Starts the stop: Draining gives true from now on, and `on_empty` runs once, on this
  // thread or on that of the last ticket to go, as soon as no connection is open. Only the
  // first call counts; gives whether this was it.
  bool Begin(std::function<void()> on_empty);
  // The server has stopped serving: `on_empty` no longer runs (the connections that die with
  // the socket threads' contexts count out quietly).
  void End() { fired_.store(true); }
  bool Draining() const { return draining_.load(); }
  std::size_t Open() const { return open_.load(); }

 private:
  void leave();
  void fire();

  std::atomic<std::size_t> open_{0};
  std::atomic<bool> draining_{false};
  std::atomic<bool> fired_{false};
  std::function<void()> on_empty_;  // set once, before draining_
  std::atomic<bool> begun_{false};
};

}  // namespace tidewren::web::internal
