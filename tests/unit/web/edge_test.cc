// The rules of the HTTP edge, each on its own: framing, cross-site writes, the client
// address behind trusted proxies, log escaping, the body budget and per-route body limits.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/values.h"
#include "web/internal/body_budget.h"
#include "web/internal/client_address.h"
#include "web/internal/cross_site.h"
#include "web/internal/framing.h"
#include "log/log.h"
#include "web/web.h"

namespace tidewren::web::internal {
namespace {

TEST(FramingRefusal, Table) {
  // The wanted value is the status to refuse with, or 0 to go on. A version of 11 is HTTP/1.1 and
  // 10 is HTTP/1.0, where chunked is not defined.
  const struct {
    std::vector<std::string_view> codings;
    bool content_length;
    unsigned version;
    int want;
  } cases[] = {
      {{}, false, 11, 0},
      {{}, true, 11, 0},
      {{"chunked"}, false, 11, 0},
      {{"CHUNKED"}, false, 11, 0},
      {{" chunked "}, false, 11, 0},
      // Unknown codings.
      {{"gzip"}, false, 11, 501},
      {{"xchunked"}, false, 11, 501},
      {{"identity"}, false, 11, 501},
      {{"gzip, chunked"}, false, 11, 501},
      {{"gzip", "chunked"}, false, 11, 501},  // two fields make one list
      // Unsound lists and combinations.
      {{"chunked, identity"}, false, 11, 400},
      {{"chunked", "identity"}, false, 11, 400},
      {{"chunked, chunked"}, false, 11, 400},
      {{""}, false, 11, 400},
      {{" , "}, false, 11, 400},
      {{"chunked;x=1"}, false, 11, 400},
      {{"chunked"}, true, 11, 400},
      {{"gzip"}, true, 11, 400},
      {{"chunked"}, false, 10, 400},
  };
  // Together the cases fix an order of checks: a coding next to Content-Length gives 400 even when
  // the coding is unknown, so gzip alone is 501 but gzip with a length is 400. Chunked anywhere
  // but last is 400 as well.
  for (const auto& tc : cases) {
    std::string shown;
    // Brackets keep separate fields apart in the failure message, so two fields do not look like
    // one list.
    for (auto c : tc.codings) shown += "[" + std::string(c) + "]";
    EXPECT_EQ(FramingRefusal(tc.codings, tc.content_length, tc.version), tc.want)
        << shown << " length=" << tc.content_length << " version=" << tc.version;
  }
}

TEST(CrossSite, Table) {
  const struct {
    std::string_view fetch_site;
    std::optional<std::string_view> origin;
    std::string_view host;
    bool want;
  } cases[] = {
      // Programs send neither header.
      {"", std::nullopt, "api.example", false},
      {"", std::nullopt, "", false},
      // Sec-Fetch-Site decides when present, whatever Origin says.
      {"cross-site", std::nullopt, "api.example", true},
      {"Cross-Site", "https://api.example", "api.example", true},
      {"same-origin", "https://evil.example", "api.example", false},
      {"same-site", std::nullopt, "api.example", false},
      {"none", std::nullopt, "api.example", false},
      // Origin against Host.
      {"", "https://api.example", "api.example", false},
      {"", "https://API.example", "api.example:443", false},
      {"", "http://api.example", "api.example:80", false},
      {"", "http://api.example:8080", "api.example:8080", false},
      {"", "http://[::1]:8080", "[::1]:8080", false},
      {"", "http://api.example:8080", "api.example:8081", true},
      {"", "http://api.example", "api.example:8080", true},
      {"", "https://api.example", "api.example:80", true},
      {"", "https://evil.example", "api.example", true},
      {"", "https://api.example.evil.example", "api.example", true},
      {"", "null", "api.example", true},
      {"", "", "api.example", true},
      {"", "api.example", "api.example", true},
      {"", "https://api.example/path", "api.example", true},
      {"", "https://api.example", "", true},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(IsCrossSite(tc.fetch_site, tc.origin, tc.host), tc.want)
        << "Sec-Fetch-Site=" << tc.fetch_site << " Origin=" << tc.origin.value_or("(none)") << " Host=" << tc.host;
  }
  // With the request's scheme known (TLS, or a trusted proxy's X-Forwarded-Proto), the
  // origin's must be the same, and a Host without a port means that scheme's port.
  const struct {
    std::string_view origin, host, scheme;
    bool want;
  } schemed[] = {
      {"https://api.example", "api.example", "https", false},
      {"https://api.example:8443", "api.example:8443", "https", false},
      {"http://api.example:8443", "api.example:8443", "https", true},
      {"https://api.example", "api.example", "http", true},
      {"https://api.example", "api.example:443", "https", false},
      {"http://api.example", "api.example:443", "https", true},
      {"https://api.example:443", "api.example", "https", false},
  };
  for (const auto& tc : schemed) {
    EXPECT_EQ(IsCrossSite("", tc.origin, tc.host, tc.scheme), tc.want)
        << "Origin=" << tc.origin << " Host=" << tc.host << " scheme=" << tc.scheme;
  }
  for (const char* method : {"POST", "PATCH", "DELETE", "PUT"}) EXPECT_TRUE(IsUnsafeMethod(method)) << method;
  for (const char* method : {"GET", "HEAD", "OPTIONS"}) EXPECT_FALSE(IsUnsafeMethod(method)) << method;
}

// Takes only valid addresses, since the result of the parse is dereferenced unchecked.
config::IPBytes IP(const char* text) { return *config::ParseIP(text); }

TEST(ClientAddress, Table) {
  const std::vector<config::Network> trusted = {*config::ParseNetwork("10.0.0.0/8"),
                                                *config::ParseNetwork("2001:db8:1::/48")};
  const struct {
    const char* peer;
    // One entry for each header field, in order of arrival. Fields and the comma-separated items
    // inside them are read as one list.
    std::vector<std::string_view> forwarded_for;
    const char* want;
  } cases[] = {
      // An untrusted peer is the client, whatever it forwards.
      {"203.0.113.9", {"198.51.100.1"}, "203.0.113.9"},
      {"2001:db8:2::9", {"198.51.100.1"}, "2001:db8:2::9"},
      // A trusted peer: the right-most address that is not trusted.
      {"10.0.0.1", {"198.51.100.1"}, "198.51.100.1"},
      {"10.0.0.1", {"192.0.2.66, 198.51.100.1, 10.0.0.2"}, "198.51.100.1"},
      {"10.0.0.1", {"192.0.2.66", "198.51.100.1", "10.9.9.9"}, "198.51.100.1"},
      {"2001:db8:1::5", {"2001:db8:2::7"}, "2001:db8:2::7"},
      {"10.0.0.1", {"198.51.100.1:4711"}, "198.51.100.1"},
      {"10.0.0.1", {"[2001:db8:2::7]:4711"}, "2001:db8:2::7"},
      {"10.0.0.1", {"::ffff:198.51.100.1"}, "198.51.100.1"},
      // Falls back to the peer.
      {"10.0.0.1", {}, "10.0.0.1"},
      {"10.0.0.1", {"10.0.0.2, 10.0.0.3"}, "10.0.0.1"},
      {"10.0.0.1", {""}, "10.0.0.1"},
      {"10.0.0.1", {"192.0.2.66, unknown, 10.0.0.2"}, "10.0.0.1"},
      {"10.0.0.1", {"198.51.100.1\r\nX: y"}, "10.0.0.1"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(ClientAddress(IP(tc.peer), tc.forwarded_for, trusted), tc.want) << tc.peer;
  }
  EXPECT_TRUE(IsTrusted(IP("10.200.0.1"), trusted));
  EXPECT_FALSE(IsTrusted(IP("11.0.0.1"), trusted));
  // An IPv4 address mapped into IPv6 must read like the plain one, or the same client would appear
  // under two names and miss the IPv4 networks.
  EXPECT_EQ(IPText(ToBytes(asio::ip::make_address("::ffff:127.0.0.1"))), "127.0.0.1");
  EXPECT_EQ(IPText(ToBytes(asio::ip::make_address("127.0.0.1"))), "127.0.0.1");
  EXPECT_EQ(IPText(ToBytes(asio::ip::make_address("2001:db8::1"))), "2001:db8::1");
}

TEST(LogEscape, ControlsBecomeEscapes) {
  EXPECT_EQ(log::Escape("/api/activity/x\n[FORGED] line\n/"), "/api/activity/x\\n[FORGED] line\\n/");
  // The length is given because the text holds a NUL, at which a plain literal would end. Common
  // controls get short escapes and the others two hex digits.
  EXPECT_EQ(log::Escape(std::string("a\rb\tc\x1b[31m\x7f\x01\0d", 14)), "a\\rb\\tc\\x1b[31m\\x7f\\x01\\x00d");
  // The backslash is doubled so that an escaped line break and a literal backslash with n stay
  // distinct in the log.
  EXPECT_EQ(log::Escape("back\\slash"), "back\\\\slash");
  // Bytes of 0x80 and above pass unchanged, which keeps UTF-8 readable.
  EXPECT_EQ(log::Escape("caf\xC3\xA9 plain text"), "caf\xC3\xA9 plain text");
}

TEST(BodyBudget, TakesUpToTheLimitAndGetsSharesBack) {
  BodyBudget budget({.total = 100, .per_address = 100, .reserve = 0});
  const AddressShares::Key who = AddressShares::KeyOf(*config::ParseIP("192.0.2.1"));
  {
    BodyShare a(budget), b(budget);
    a.Bind(who, false);
    b.Bind(who, false);
    EXPECT_TRUE(a.GrowTo(60));
    EXPECT_TRUE(a.GrowTo(40));  // holds its 60 still
    EXPECT_FALSE(b.GrowTo(41));
    EXPECT_TRUE(b.GrowTo(40));
    EXPECT_EQ(budget.InFlight(), 100u);
    EXPECT_FALSE(b.GrowTo(41));
    EXPECT_EQ(budget.InFlight(), 100u);
  }
  EXPECT_EQ(budget.InFlight(), 0u);
  EXPECT_FALSE(budget.TryTake(who, false, 101));
  EXPECT_FALSE(budget.TryTake(who, false, static_cast<std::size_t>(-1)));
  EXPECT_TRUE(budget.TryTake(who, false, 100));
}

// One address (an IPv6 one by its /64) holds at most its share, and the reserved routes find
// their reserve whatever the other bodies hold; a refused take leaves every count as it was.
TEST(BodyBudget, SharesPerAddressAndKeepsTheReserve) {
  auto key = [](const char* ip) { return AddressShares::KeyOf(*config::ParseIP(ip)); };
  const struct {
    const char* holder;     // takes 30 on an unreserved route
    int holder_takes;       // that many times
    const char* other;      // then asks for `other_bytes`
    bool other_reserved;
    std::size_t other_bytes;
    bool want;
  } cases[] = {
      {"192.0.2.1", 1, "192.0.2.1", false, 11, false},              // past its share of 40
      {"192.0.2.1", 1, "192.0.2.1", false, 10, true},
      {"192.0.2.1", 1, "192.0.2.2", false, 40, true},               // another address has its own
      {"2001:db8:1:2::1", 1, "2001:db8:1:2:ffff::9", false, 11, false},  // the same /64
      {"2001:db8:1:2::1", 1, "2001:db8:1:3::1", false, 40, true},
      {"::ffff:192.0.2.1", 1, "192.0.2.1", false, 11, false},       // mapped is the IPv4 address
      {"192.0.2.1", 1, "192.0.2.1", true, 11, false},               // the reserve has no other rule
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.holder) + " / " + tc.other);
    BodyBudget budget({.total = 100, .per_address = 40, .reserve = 20});
    for (int i = 0; i < tc.holder_takes; ++i) ASSERT_TRUE(budget.TryTake(key(tc.holder), false, 30));
    EXPECT_EQ(budget.TryTake(key(tc.other), tc.other_reserved, tc.other_bytes), tc.want);
    EXPECT_EQ(budget.InFlight(), 30u + (tc.want ? tc.other_bytes : 0));
  }

  // Unreserved bodies stop at the total less the reserve; reserved ones reach the rest.
  BodyBudget budget({.total = 100, .per_address = 40, .reserve = 20});
  for (const char* ip : {"192.0.2.1", "192.0.2.2"}) ASSERT_TRUE(budget.TryTake(key(ip), false, 40));
  EXPECT_FALSE(budget.TryTake(key("192.0.2.3"), false, 1));
  EXPECT_TRUE(budget.TryTake(key("192.0.2.3"), true, 20));
  EXPECT_FALSE(budget.TryTake(key("192.0.2.4"), true, 1));  // the total
  budget.Give(key("192.0.2.1"), false, 40);
  EXPECT_TRUE(budget.TryTake(key("192.0.2.4"), true, 40));  // reserved bodies may use the rest too
  EXPECT_FALSE(budget.TryTake(key("192.0.2.4"), true, 1));
  EXPECT_EQ(budget.InFlight(), 100u);
}

TEST(RouterBodyLimit, FromTheGroupsThatSetOne) {
  Router router;
  router.Group("/api/user").LimitBodies(1000);
  router.Group("/api/user/deep").LimitBodies(10);
  // A group without a limit reports none, rather than 0 or a default.
  router.Group("/api/activity");
  EXPECT_EQ(router.BodyLimit("/api/user/register"), 1000u);
  EXPECT_EQ(router.BodyLimit("/api/user"), 1000u);
  EXPECT_EQ(router.BodyLimit("/api//user/./login?x=1"), 1000u);  // as routing reads the path
  EXPECT_EQ(router.BodyLimit("http://host/api/user/login"), 1000u);
  EXPECT_EQ(router.BodyLimit("/api/user/deep/x"), 10u);
  EXPECT_EQ(router.BodyLimit("/api/activity/"), std::nullopt);
  // A prefix ends at a path segment, so /api/users is not under /api/user.
  EXPECT_EQ(router.BodyLimit("/api/users"), std::nullopt);
  // The limit follows the cleaned path, which is /api/activity/ here.
  EXPECT_EQ(router.BodyLimit("/api/user/../activity/"), std::nullopt);
  // %75 is the letter u. Matching the raw text would let an escaped path slip past its limit.
  EXPECT_EQ(router.BodyLimit("/api/%75ser/login"), 1000u);
}

// A longer prefix holds over a shorter one, larger or smaller; equal prefixes give the smaller.
TEST(RouterBodyLimit, LongestPrefixHolds) {
  Router router;
  RouterGroup& users = router.Group("/api/user");
  users.LimitBodies(1000);
  // A longer prefix may raise the limit, as here for a route that takes larger bodies than its
  // group.
  users.LimitBodies("/import", 5000);
  users.LimitBodies("/import/tiny", 7);
  router.Group("/api/user/import").LimitBodies(6000);  // the same prefix: the smaller holds
  EXPECT_EQ(router.BodyLimit("/api/user/import"), 5000u);
  EXPECT_EQ(router.BodyLimit("/api/user/import/"), 5000u);
  EXPECT_EQ(router.BodyLimit("/api/user//import?x"), 5000u);
  EXPECT_EQ(router.BodyLimit("/api/user/import/tiny/x"), 7u);
  // No segment boundary follows "import" here, so the group's 1000 applies.
  EXPECT_EQ(router.BodyLimit("/api/user/imports"), 1000u);
  EXPECT_EQ(router.BodyLimit("/api/user/login"), 1000u);
  EXPECT_EQ(router.BodyLimit("/api/user/x/../import"), 5000u);
}

// Bodies apart: their own limit and budget by the longest prefix set, found as routing reads
// the path; the budget is one per path set, shared by every address up to its whole.
TEST(RouterBodiesApart, OwnLimitAndBudgetByTheLongestPrefix) {
  Router router;
  RouterGroup& users = router.Group("/api/user");
  users.LimitBodies(1000);
  users.BodiesApart("/import", 5000, 8000);
  users.BodiesApart("/import/tiny", 7, 7);
  const auto apart = router.BodiesApart("/api/user//import?x");
  ASSERT_TRUE(apart);
  EXPECT_EQ(apart->max_bytes, 5000u);
  EXPECT_EQ(router.BodiesApart("/api/user/x/../import")->budget, apart->budget);
  EXPECT_EQ(router.BodiesApart("/api/user/import/tiny/x")->max_bytes, 7u);
  EXPECT_NE(router.BodiesApart("/api/user/import/tiny")->budget, apart->budget);
  EXPECT_FALSE(router.BodiesApart("/api/user/imports"));
  EXPECT_FALSE(router.BodiesApart("/api/user/login"));
  EXPECT_EQ(router.BodyLimit("/api/user/import"), 1000u);  // the group's limit does not apply to them

  const auto key = [](const char* ip) { return AddressShares::KeyOf(*config::ParseIP(ip)); };
  EXPECT_TRUE(apart->budget->TryTake(key("192.0.2.1"), false, 6000));  // one address past an eighth
  EXPECT_FALSE(apart->budget->TryTake(key("192.0.2.2"), false, 2001));
  EXPECT_TRUE(apart->budget->TryTake(key("192.0.2.2"), false, 2000));
  apart->budget->Give(key("192.0.2.1"), false, 6000);
  apart->budget->Give(key("192.0.2.2"), false, 2000);
  EXPECT_EQ(apart->budget->InFlight(), 0u);
}

}  // namespace
}  // namespace tidewren::web::internal
