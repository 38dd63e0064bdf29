// Value forms that settings are written in, shared by every setting that takes them:
// durations ("60s", "1m30s", "500ms", "2h") and IP networks ("10.0.0.0/8", "::1").
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tidewren::config {

// One or more decimal numbers, each followed by its unit: "h", "m", "s", "ms", "us" (or "µs")
// or "ns", as in "60s", "1m30s", "500ms", "1.5h". nullopt for anything else, for a total of
// zero, and for one that does not fit in 64 bits of nanoseconds (about 292 years).
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// An IP address in 16 bytes: an IPv4 address as its IPv4-mapped IPv6 form (::ffff:a.b.c.d).
using IPBytes = std::array<std::uint8_t, 16>;

// A dotted IPv4 or a textual IPv6 address (no zone, no brackets, no port); nullopt otherwise.
std::optional<IPBytes> ParseIP(std::string_view text);

// A range of IP addresses: those whose first `prefix_bits` bits are those of `address`.
struct Network {
  IPBytes address{};      // the bits past the prefix are zero
  int prefix_bits = 128;  // an IPv4 range /n is held as /96+n

  bool Contains(const IPBytes& ip) const;
  bool operator==(const Network&) const = default;
};

// An address ("192.0.2.7", "2001:db8::1": that address alone) or a CIDR range ("10.0.0.0/8",
// "2001:db8::/32"; bits past the prefix are ignored); nullopt for anything else.
std::optional<Network> ParseNetwork(std::string_view text);

}  // namespace tidewren::config
