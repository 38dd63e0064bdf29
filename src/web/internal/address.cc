/*
 * Turns a listen setting into the endpoints to bind, and turns endpoints and system errors back
 * into text. SplitListenAddress works on the text alone, so a malformed address or port is
 * reported before ResolveListenAddress looks up any name. FormatEndpoint builds on FormatAddress,
 * so both write an address alike.
 */
#include "web/internal/address.h"

#include <charconv>

namespace tidewren::web::internal {
namespace {

std::unexpected<twerrors::Error> AddressError(const std::string& address, const std::string& why) {
  return twerrors::Fault("listen tcp: address " + address + ": " + why);
}

}  // namespace

twerrors::Result<HostPort> SplitListenAddress(const std::string& address) {
  constexpr const char* kMissingPort = "missing port in address";
  constexpr const char* kTooManyColons = "too many colons in address";
  // The last colon is the one before the port. A bare "::1" splits into host ":" and port "1", and
  // the colon left in the host gets it refused below.
  std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return AddressError(address, kMissingPort);

  HostPort out;
  std::size_t after_host = 0;  // where ']' may no longer appear
  if (!address.empty() && address.front() == '[') {
    std::size_t close = address.find(']');
    if (close == std::string::npos) return AddressError(address, "missing ']' in address");
    if (close + 1 == address.size()) return AddressError(address, kMissingPort);
    // The last colon must directly follow the bracket. In "[::1]:80" they stand at 5 and 4; in
    // "[::1]:80:90" the last colon is at 8 while another stands at 5, hence too many colons.
    if (close + 1 != colon) {
      return AddressError(address, address[close + 1] == ':' ? kTooManyColons : kMissingPort);
    }
    out.host = address.substr(1, close - 1);
    after_host = close + 1;
    if (address.find('[', 1) != std::string::npos) return AddressError(address, "unexpected '[' in address");
  } else {
    out.host = address.substr(0, colon);
    if (out.host.find(':') != std::string::npos) return AddressError(address, kTooManyColons);
    if (address.find('[') != std::string::npos) return AddressError(address, "unexpected '[' in address");
  }
  if (address.find(']', after_host) != std::string::npos) return AddressError(address, "unexpected ']' in address");

  std::string port = address.substr(colon + 1);
  if (port.empty()) return out;  // any free port
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // A number too large still consumes all its digits, so it passes here and is reported as an
  // invalid port below; "80x" and "http" leave characters unread and are unknown ports.
  if (end != port.data() + port.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return twerrors::Fault("listen tcp: lookup tcp/" + port + ": unknown port");
  }
  // Checked before the cast, which would wrap 65536 to 0 and so ask for any free port.
  if (ec == std::errc::result_out_of_range || value > 65535) return AddressError(address, "invalid port");
  out.port = static_cast<unsigned short>(value);
  return out;
}

twerrors::Result<std::vector<tcp::endpoint>> ResolveListenAddress(const HostPort& hp) {
  if (hp.host.empty()) {
    return std::vector<tcp::endpoint>{tcp::endpoint(asio::ip::address_v6::any(), hp.port),
                                      tcp::endpoint(asio::ip::address_v4::any(), hp.port)};
  }
  boost::system::error_code ec;
  // An address literal needs no lookup; its brackets were already removed by SplitListenAddress.
  asio::ip::address literal = asio::ip::make_address(hp.host, ec);
  if (!ec) return std::vector<tcp::endpoint>{tcp::endpoint(literal, hp.port)};

  asio::io_context io;
  tcp::resolver resolver(io);
  // The call blocks its caller, and `io` is never run. The port is already a number, so no service
  // name is looked up.
  auto results = resolver.resolve(hp.host, std::to_string(hp.port),
                                  tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) return twerrors::Fault("listen tcp: lookup " + hp.host + ": no such host");
  std::vector<tcp::endpoint> v4, v6;
  for (const auto& entry : results) {
    (entry.endpoint().address().is_v4() ? v4 : v6).push_back(entry.endpoint());
  }
  // Each family keeps the resolver's own order: v6 a, v4 b, v6 c becomes b, a, c.
  v4.insert(v4.end(), v6.begin(), v6.end());
  return v4;
}

std::string FormatEndpoint(const tcp::endpoint& endpoint) {
  const asio::ip::address& address = endpoint.address();
  std::string port = std::to_string(endpoint.port());
  // A mapped address is written as dotted IPv4, so it must not get brackets.
  const bool v6 = address.is_v6() && !address.to_v6().is_v4_mapped();
  if (v6) return "[" + FormatAddress(address) + "]:" + port;
  return FormatAddress(address) + ":" + port;
}

std::string FormatAddress(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

std::string SystemErrorText(const boost::system::error_code& ec) {
  std::string text = ec.message();
  // Two leading capitals mark an abbreviation, which is kept: "Address in use" is lowered, "IO
  // error" is not.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace tidewren::web::internal
