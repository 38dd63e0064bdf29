// The keys that encrypt TLS session tickets: made in memory, rotated, never written anywhere.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace tidewren::web::internal {

// Thread contract: every member from any thread, lock-free. A rotation writes the slot that
// was current three periods ago, which no handshake can still be reading.
class TicketKeys {
 public:
  struct Key {
    std::array<unsigned char, 16> name{};
    std::array<unsigned char, 32> aes{};   // AES-256-CBC
    std::array<unsigned char, 32> hmac{};  // HMAC-SHA256
  };

  // The first key is made now; a new one every `period`, the one before kept for decryption.
  explicit TicketKeys(std::chrono::steady_clock::duration period = std::chrono::hours(12));
  TicketKeys(const TicketKeys&) = delete;
  TicketKeys& operator=(const TicketKeys&) = delete;

  // The key that encrypts new tickets at `now`, rotating first when its period is over.
  const Key& ForEncryption(std::chrono::steady_clock::time_point now);
  // The key named `name` (16 bytes): the current one (`current` true) or the one before it;
  // null for any other (a ticket from before the previous rotation, or from elsewhere).
  const Key* Find(const unsigned char* name, bool& current) const;

 private:
  static constexpr std::size_t kSlots = 4;
  void Fill(Key& key);

  const std::chrono::steady_clock::duration period_;
  std::array<Key, kSlots> slots_;
  std::atomic<std::uint64_t> generation_{0};  // slots_[generation % kSlots] is current
  std::atomic<std::int64_t> rotate_at_;       // steady-clock ticks
};

}  // namespace tidewren::web::internal
