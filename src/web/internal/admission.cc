#include "web/internal/admission.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "web/internal/cross_site.h"
#include "web/internal/framing.h"
#include "web/header_text.h"

namespace tidewren::web::internal {
namespace {

std::string_view View(boost::beast::string_view s) { return {s.data(), s.size()}; }

std::optional<Refusal> CheckFraming(const Header& h) {
  std::vector<std::string_view> codings;
  for (const auto& field : h) {
    // The field may be repeated, so the values of all its lines are judged together.
    if (field.name() == http::field::transfer_encoding) codings.push_back(View(field.value()));
  }
  const bool has_length = h.find(http::field::content_length) != h.end();
  switch (FramingRefusal(codings, has_length, h.version())) {
    case 0: return std::nullopt;
    case 501: return Refusal::kUnknownCoding;
    default: return Refusal::kBadRequest;
  }
}

std::optional<Refusal> CheckCrossSite(const Header& h, const Peer& peer) {
  if (!IsUnsafeMethod(View(h.method_string()))) return std::nullopt;
  std::string_view host = View(h[http::field::host]);
  if (peer.trusted) {
    // The host the browser asked for, as the proxy nearest the client wrote it.
    if (auto forwarded = h.find("X-Forwarded-Host"); forwarded != h.end()) {
      std::vector<std::string_view> hosts = SplitList(View(forwarded->value()));
      if (!hosts.empty()) host = hosts.front();
    }
  }
  std::optional<std::string_view> origin;
  if (auto o = h.find(http::field::origin); o != h.end()) origin = View(o->value());
  if (IsCrossSite(View(h["Sec-Fetch-Site"]), origin, host, KnownScheme(h, peer))) return Refusal::kCrossSite;
  return std::nullopt;
}

// The Content-Length of a header the parser has accepted (so its value is a number, or a list
// of one number repeated), or nullopt without one.
std::optional<std::uint64_t> AnnouncedLength(const Header& h) {
  auto field = h.find(http::field::content_length);
  if (field == h.end()) return std::nullopt;
  std::string_view value = TrimBlanks(View(field->value()));
  std::uint64_t length = 0;
  // Reading stops at the first non-digit, so the repeated form "5, 5" gives 5.
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (ec != std::errc()) return std::numeric_limits<std::uint64_t>::max();  // over any limit
  return length;
}

// Two credentials would leave it to each reader which one counts.
std::optional<Refusal> CheckAuthorization(const Header& h) {
  auto [first, end] = h.equal_range(http::field::authorization);
  if (first != end && std::next(first) != end) return Refusal::kManyAuthorizations;
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> KnownScheme(const Header& h, const Peer& peer) {
  if (peer.tls) return "https";
  if (!peer.trusted) return std::nullopt;
  auto forwarded = h.find("X-Forwarded-Proto");
  if (forwarded == h.end()) return std::nullopt;
  std::vector<std::string_view> protos = SplitList(View(forwarded->value()));
  if (protos.empty()) return std::nullopt;
  if (EqualsIgnoringCase(protos.front(), "https")) return "https";
  if (EqualsIgnoringCase(protos.front(), "http")) return "http";
  return std::nullopt;
}

std::optional<Refusal> Screen(const Header& h, const Peer& peer) {
  if (auto refused = CheckAuthorization(h)) return refused;
  if (auto refused = CheckFraming(h)) return refused;
  return CheckCrossSite(h, peer);
}

std::optional<Refusal> Admit(http::request_parser<http::string_body>& parser, const config::IPBytes& client,
                             const ConnectionSettings& settings, BodyShare& share) {
  const Header& h = parser.get();
  std::size_t limit = settings.max_body_bytes;
  if (std::optional<Router::ApartBodies> apart = settings.router->BodiesApart(View(h.target()))) {
    share.Bind(*apart->budget, AddressShares::KeyOf(client), false);
    limit = apart->max_bytes;
  } else {
    share.Bind(AddressShares::KeyOf(client), settings.router->BodyReserved(View(h.target())));
    if (auto route = settings.router->BodyLimit(View(h.target()))) limit = std::min(limit, *route);
  }
  if (std::optional<std::uint64_t> length = AnnouncedLength(h)) {
    if (*length > limit) return Refusal::kBodyTooLarge;
    if (!share.GrowTo(static_cast<std::size_t>(*length))) return Refusal::kBodyBudgetSpent;
  }
  parser.body_limit(static_cast<std::uint64_t>(limit));
  return std::nullopt;
}

}  // namespace tidewren::web::internal
