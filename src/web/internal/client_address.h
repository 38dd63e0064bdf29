// Who the client is: the peer, or the address that trusted proxies forwarded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/values.h"
#include "web/internal/asio.h"

namespace tidewren::web::internal {

// `ip` in 16 bytes (an IPv4 address, or an IPv4-mapped IPv6 one, as ::ffff:a.b.c.d).
config::IPBytes ToBytes(const asio::ip::address& ip);

// An IP as text: dotted IPv4 for an IPv4 or IPv4-mapped address, else IPv6 without brackets.
std::string IPText(const config::IPBytes& ip);

// Whether `ip` lies in one of `trusted`.
bool IsTrusted(const config::IPBytes& ip, const std::vector<config::Network>& trusted);

// The client's IP. The peer's own, unless the peer is trusted: then the right-most
// address of the X-Forwarded-For values (`forwarded_for`, in field order, each a comma list)
// that is not trusted itself. Falls back to the peer when every listed address is trusted,
// when there is none, or when that right-most one is not an IP. A listed address may carry a
// port ("192.0.2.7:4711", "[2001:db8::7]:4711").
config::IPBytes ClientIP(const config::IPBytes& peer, const std::vector<std::string_view>& forwarded_for,
                         const std::vector<config::Network>& trusted);
// The same as text (IPText).
std::string ClientAddress(const config::IPBytes& peer, const std::vector<std::string_view>& forwarded_for,
                          const std::vector<config::Network>& trusted);

}  // namespace tidewren::web::internal
