#include "web/internal/client_address.h"

#include <optional>

#include "web/header_text.h"

namespace tidewren::web::internal {
namespace {

// One X-Forwarded-For element read as an IP, a port after it dropped.
std::optional<config::IPBytes> ReadForwarded(std::string_view element) {
  if (element.starts_with('[')) {
    std::size_t close = element.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return config::ParseIP(element.substr(1, close - 1));
  }
  std::size_t colon = element.find(':');
  // Exactly one colon means a port follows; two or more mean a bare IPv6 address, which is left
  // whole.
  if (colon != std::string_view::npos && element.find(':', colon + 1) == std::string_view::npos) {
    element = element.substr(0, colon);  // "a.b.c.d:port"
  }
  return config::ParseIP(element);
}

}  // namespace

config::IPBytes ToBytes(const asio::ip::address& ip) {
  if (ip.is_v4()) return asio::ip::make_address_v6(asio::ip::v4_mapped, ip.to_v4()).to_bytes();
  return ip.to_v6().to_bytes();
}

std::string IPText(const config::IPBytes& ip) {
  const asio::ip::address_v6 v6(ip);
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  return v6.to_string();
}

bool IsTrusted(const config::IPBytes& ip, const std::vector<config::Network>& trusted) {
  for (const config::Network& net : trusted) {
    if (net.Contains(ip)) return true;
  }
  return false;
}

config::IPBytes ClientIP(const config::IPBytes& peer, const std::vector<std::string_view>& forwarded_for,
                         const std::vector<config::Network>& trusted) {
  if (forwarded_for.empty() || !IsTrusted(peer, trusted)) return peer;
  for (auto value = forwarded_for.rbegin(); value != forwarded_for.rend(); ++value) {
    std::vector<std::string_view> hops = SplitList(*value);
    for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
      std::optional<config::IPBytes> ip = ReadForwarded(*hop);
      if (!ip) return peer;
      if (!IsTrusted(*ip, trusted)) return *ip;
    }
  }
  return peer;
}

std::string ClientAddress(const config::IPBytes& peer, const std::vector<std::string_view>& forwarded_for,
                          const std::vector<config::Network>& trusted) {
  return IPText(ClientIP(peer, forwarded_for, trusted));
}

}  // namespace tidewren::web::internal
