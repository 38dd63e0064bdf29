/*
 * Drives the parsers of durations and networks through tables of texts, with an empty optional
 * standing for a refused text. Accepted durations are compared by value; accepted networks are
 * probed with one address that must lie inside and, where given, one outside.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/values.h"

namespace tidewren::config {
namespace {

using namespace std::chrono_literals;

TEST(ParseDuration, Table) {
  const struct {
    const char* text;
    std::optional<std::chrono::nanoseconds> want;
  } cases[] = {
      {"60s", 60s},
      {"1m30s", 90s},
      {"500ms", 500ms},
      {"2h", 2h},
      {"1.5h", 90min},
      {".5s", 500ms},
      {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
      {"3\xC2\xB5s", 3us},
      {"2562047h", 2562047h},  // near the 64-bit end, still fits
      // Refused.
      {"", std::nullopt},
      {"60", std::nullopt},  // a unit is required
      {"0s", std::nullopt},  // a limit of nothing
      {"-5s", std::nullopt},
      {"+5s", std::nullopt},
      {"5 s", std::nullopt},
      {"5sec", std::nullopt},
      {"1d", std::nullopt},
      {"s", std::nullopt},
      {".s", std::nullopt},
      {"1.2.3s", std::nullopt},
      {"2562048h", std::nullopt},  // past 64 bits of nanoseconds
      {"99999999999999999999s", std::nullopt},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(ParseDuration(tc.text), tc.want) << tc.text;
  }
}

TEST(ParseNetwork, ReadsAddressesAndRanges) {
  const struct {
    const char* network;
    const char* inside;
    const char* outside;
  } cases[] = {
      {"10.0.0.0/8", "10.255.1.2", "11.0.0.1"},
      {"10.1.2.3/8", "10.9.9.9", "9.255.255.255"},  // host bits past the prefix are ignored
      {"192.0.2.7", "192.0.2.7", "192.0.2.8"},
      {"192.0.2.0/31", "192.0.2.1", "192.0.2.2"},
      {"0.0.0.0/0", "203.0.113.9", "2001:db8::1"},  // every IPv4 address, no IPv6 one
      {"2001:db8::/32", "2001:db8:ffff::1", "2001:db9::1"},
      {"::1", "::1", "::2"},
      {"::/0", "2001:db8::1", nullptr},
      {"::ffff:10.0.0.0/104", "10.1.1.1", "11.1.1.1"},  // the mapped form is the IPv4 range
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.network);
    std::optional<Network> net = ParseNetwork(tc.network);
    ASSERT_TRUE(net);
    EXPECT_TRUE(net->Contains(*ParseIP(tc.inside)));
    // The ::/0 row gives no outside address, so this check is skipped for it.
    if (tc.outside) {
      EXPECT_FALSE(net->Contains(*ParseIP(tc.outside)));
    }
  }
  // The loop has shown that both texts parse, so this compares two networks and not two empty
  // results.
  EXPECT_EQ(ParseNetwork("10.0.0.0/8"), ParseNetwork("::ffff:10.0.0.0/104"));
}

// Prefixes stop at the address width, so /33 and /129 are refused. Brackets, a zone, a port or a
// leading space aren't stripped from an address but make it invalid.
TEST(ParseNetwork, RefusesWhatIsNoNetwork) {
  for (const char* text : {"", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/-1", "10.0.0.0/8/8", "10.0.0", "10.0.0.256",
                           "2001:db8::/129", "[::1]", "::1%lo", "localhost", " 10.0.0.1", "10.0.0.1:80",
                           "10.0.0.0/08x"}) {
    EXPECT_FALSE(ParseNetwork(text)) << text;
  }
}

}  // namespace
}  // namespace tidewren::config
