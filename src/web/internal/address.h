// Listen addresses: "host:port", ":port", "[v6]:port".
#pragma once

#include <string>

#include "twerrors/twerrors.h"
#include "web/internal/asio.h"

namespace tidewren::web::internal {

struct HostPort {
  std::string host;  // empty: all interfaces
  unsigned short port = 0;
};

// Splits a listen address; the error texts read "listen tcp: address <a>: <why>".
twerrors::Result<HostPort> SplitListenAddress(const std::string& address);

// The endpoints to bind for `hp`, most preferred first: for all interfaces the IPv6
// wildcard then the IPv4 one; for a name its IPv4 addresses before its IPv6 ones.
twerrors::Result<std::vector<tcp::endpoint>> ResolveListenAddress(const HostPort& hp);

// "ip:port", "[v6]:port"; an IPv4-mapped IPv6 address is written as IPv4.
std::string FormatEndpoint(const tcp::endpoint& endpoint);

// The address alone, as FormatEndpoint writes it ("ip", "v6"); IPv4-mapped IPv6 as IPv4.
std::string FormatAddress(const asio::ip::address& address);

// A system error text as the rest of the service writes it: lower-case first letter.
std::string SystemErrorText(const boost::system::error_code& ec);

}  // namespace tidewren::web::internal
