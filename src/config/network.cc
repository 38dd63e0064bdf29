/*
 * Parses addresses and ranges into one 16-byte form, so that IPv4 and IPv6 share the same
 * comparison. ParseNetwork builds on ParseIP and clears the bits past the prefix, which Contains
 * relies on.
 */
#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <string>

#include "config/values.h"

namespace tidewren::config {

std::optional<IPBytes> ParseIP(std::string_view text) {
  if (text.empty() || text.size() > INET6_ADDRSTRLEN) return std::nullopt;
  const std::string s(text);  // inet_pton reads a C string
  IPBytes out{};
  in_addr v4{};
  if (::inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    out[10] = out[11] = 0xff;
    std::memcpy(out.data() + 12, &v4, 4);
    return out;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(out.data(), &v6, 16);
    return out;
  }
  return std::nullopt;
}

// Only `ip` is masked, since `address` must already have zeros past the prefix. A prefix of 0
// matches every address.
bool Network::Contains(const IPBytes& ip) const {
  int bits = prefix_bits;
  for (std::size_t i = 0; i < ip.size() && bits > 0; ++i, bits -= 8) {
    const auto mask = static_cast<std::uint8_t>(bits >= 8 ? 0xff : 0xff << (8 - bits));
    if ((ip[i] & mask) != address[i]) return false;
  }
  return true;
}

std::optional<Network> ParseNetwork(std::string_view text) {
  std::size_t slash = text.find('/');
  std::optional<IPBytes> ip = ParseIP(text.substr(0, slash));
  if (!ip) return std::nullopt;
  const bool v4 = text.substr(0, slash).find(':') == std::string_view::npos;
  Network out;
  out.prefix_bits = 128;
  if (slash != std::string_view::npos) {
    std::string_view digits = text.substr(slash + 1);
    int bits = -1;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
    // from_chars accepts "-1" and stops at the "x" of "8x", so the sign and the end are checked
    // here.
    if (digits.empty() || digits.size() > 3 || ec != std::errc() || end != digits.data() + digits.size() ||
        bits < 0 || bits > (v4 ? 32 : 128)) {
      return std::nullopt;
    }
    out.prefix_bits = v4 ? 96 + bits : bits;
  }
  int bits = out.prefix_bits;
  for (std::size_t i = 0; i < ip->size(); ++i, bits -= 8) {
    const auto mask = static_cast<std::uint8_t>(bits >= 8 ? 0xff : bits <= 0 ? 0 : 0xff << (8 - bits));
    out.address[i] = (*ip)[i] & mask;
  }
  return out;
}

}  // namespace tidewren::config
