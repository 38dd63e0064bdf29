#include "web/internal/ticket_keys.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>

namespace tidewren::web::internal {

TicketKeys::TicketKeys(std::chrono::steady_clock::duration period)
    : period_(period), rotate_at_((std::chrono::steady_clock::now() + period).time_since_epoch().count()) {
  Fill(slots_[0]);
}

void TicketKeys::Fill(Key& key) {
  // Without randomness no ticket could be trusted; OpenSSL's generator failing is fatal.
  if (RAND_bytes(key.name.data(), key.name.size()) != 1 || RAND_bytes(key.aes.data(), key.aes.size()) != 1 ||
      RAND_bytes(key.hmac.data(), key.hmac.size()) != 1) {
    std::abort();
  }
}

const TicketKeys::Key& TicketKeys::ForEncryption(std::chrono::steady_clock::time_point now) {
  std::int64_t due = rotate_at_.load(std::memory_order_relaxed);
  const std::int64_t ticks = now.time_since_epoch().count();
  if (ticks >= due && rotate_at_.compare_exchange_strong(due, ticks + period_.count())) {
    // The one thread that won the exchange rotates.
    const std::uint64_t next = generation_.load(std::memory_order_relaxed) + 1;
    Fill(slots_[next % kSlots]);
    generation_.store(next, std::memory_order_release);
  }
  return slots_[generation_.load(std::memory_order_acquire) % kSlots];
}

const TicketKeys::Key* TicketKeys::Find(const unsigned char* name, bool& current) const {
  const std::uint64_t g = generation_.load(std::memory_order_acquire);
  for (std::uint64_t back = 0; back < 2 && back <= g; ++back) {
    const Key& key = slots_[(g - back) % kSlots];
    if (std::equal(key.name.begin(), key.name.end(), name)) {
      current = back == 0;
      return &key;
    }
  }
  return nullptr;
}

}  // namespace tidewren::web::internal
