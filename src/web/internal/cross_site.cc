#include "web/internal/cross_site.h"

#include <string>

#include "web/header_text.h"

namespace tidewren::web::internal {
namespace {

struct Authority {
  std::string host;  // lower case; an IPv6 literal keeps its brackets
  std::string port;  // empty: none written
};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// "host", "host:port", "[v6]" or "[v6]:port"; nullopt when it is none of these.
std::optional<Authority> ReadAuthority(std::string_view s) {
  if (s.empty()) return std::nullopt;
  Authority out;
  std::string_view rest;
  if (s.front() == '[') {
    std::size_t close = s.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = Lower(s.substr(0, close + 1));
    rest = s.substr(close + 1);
  } else {
    std::size_t colon = s.find(':');
    // Without a colon, npos makes substr take the whole string.
    out.host = Lower(s.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : s.substr(colon);
  }
  if (!rest.empty()) {
    // A colon with no digits after it, as in "host:", is refused.
    if (rest.front() != ':' || rest.size() == 1) return std::nullopt;
    rest.remove_prefix(1);
    if (rest.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    while (rest.size() > 1 && rest.front() == '0') rest.remove_prefix(1);
    // Leading zeros are gone by now, so "0443" compares equal to "443"; a lone "0" stays.
    out.port = std::string(rest);
  }
  if (out.host.empty() || out.host.find_first_of("/?#@ \t") != std::string::npos) return std::nullopt;
  return out;
}

// The port a URL of `scheme` means when it writes none.
std::string DefaultPort(std::string_view scheme) {
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  // For other schemes an unwritten port stays empty and matches only another unwritten one.
  return "";
}

}  // namespace

bool IsUnsafeMethod(std::string_view method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS" && method != "TRACE";
}

bool IsCrossSite(std::string_view sec_fetch_site, std::optional<std::string_view> origin, std::string_view host,
                 std::optional<std::string_view> scheme) {
  sec_fetch_site = TrimBlanks(sec_fetch_site);
  if (!sec_fetch_site.empty()) return EqualsIgnoringCase(sec_fetch_site, "cross-site");
  if (!origin) return false;

  std::string_view o = TrimBlanks(*origin);
  std::size_t sep = o.find("://");
  if (sep == std::string_view::npos || sep == 0) return true;  // "null" among them
  const std::string origin_scheme = Lower(o.substr(0, sep));
  std::optional<Authority> from = ReadAuthority(o.substr(sep + 3));
  std::optional<Authority> to = ReadAuthority(TrimBlanks(host));
  if (!from || !to) return true;
  if (scheme && origin_scheme != *scheme) return true;
  if (from->port.empty()) from->port = DefaultPort(origin_scheme);
  if (to->port.empty()) to->port = DefaultPort(scheme.value_or(origin_scheme));
  return from->host != to->host || from->port != to->port;
}

}  // namespace tidewren::web::internal
