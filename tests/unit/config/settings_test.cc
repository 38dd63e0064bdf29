// The settings of the HTTP edge: time limits, body limits and trusted proxies.

#include <string>

#include <gtest/gtest.h>

#include "config/config.h"
#include "unit/config/config_file.h"

namespace tidewren::config {
namespace {

using namespace std::chrono_literals;

class EdgeSettings : public ConfigFileTest {};

TEST_F(EdgeSettings, DefaultsWithoutTheKeys) {
  auto c = load("database:\n  driver: bolt\n");
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->Server.Timeouts.Header, 60s);
  EXPECT_EQ(c->Server.Timeouts.Body, 60s);
  EXPECT_EQ(c->Server.Timeouts.Write, 60s);
  EXPECT_EQ(c->Server.Timeouts.Idle, 75s);
  EXPECT_EQ(c->Server.ShutdownTimeout, 10s);
  EXPECT_EQ(c->Server.MaxUserBodyBytes, 64 << 10);
  EXPECT_EQ(c->Server.MaxImportBytes, 256 << 20);
  EXPECT_EQ(c->Server.BodyBudgetBytes, 256 << 20);
  EXPECT_EQ(c->Server.BodyBudgetPerAddress, 0);  // an eighth of the budget
  EXPECT_EQ(c->Server.Timeouts.BodyMinRate, 1024);
  EXPECT_EQ(c->Server.Timeouts.BodyMinRateAfter, 10s);
  EXPECT_TRUE(c->Server.TrustedProxies.empty());
}

TEST_F(EdgeSettings, ReadsEveryKey) {
  auto c = load(
      "server:\n"
      "  max_user_body_bytes: 1000\n"
      "  max_import_bytes: 3000000\n"
      "  body_budget_bytes: 5000000\n"
      "  body_budget_per_address: 600000\n"
      "  timeouts:\n"
      "    header: 1m30s\n"
      "    body: \"500ms\"\n"
      "    write: 2h\n"
      "    idle: 1.5s\n"
      "    body_min_rate: 0\n"
      "    body_min_rate_after: 3s\n"
      "  trusted_proxies: [10.0.0.0/8, \"::1\"]\n"
      "  shutdown_timeout: 2m\n");
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->Server.ShutdownTimeout, 2min);
  EXPECT_EQ(c->Server.MaxUserBodyBytes, 1000);
  EXPECT_EQ(c->Server.MaxImportBytes, 3000000);
  EXPECT_EQ(c->Server.BodyBudgetBytes, 5000000);
  EXPECT_EQ(c->Server.BodyBudgetPerAddress, 600000);
  EXPECT_EQ(c->Server.Timeouts.BodyMinRate, 0);
  EXPECT_EQ(c->Server.Timeouts.BodyMinRateAfter, 3s);
  EXPECT_EQ(c->Server.Timeouts.Header, 90s);
  EXPECT_EQ(c->Server.Timeouts.Body, 500ms);
  EXPECT_EQ(c->Server.Timeouts.Write, 2h);
  EXPECT_EQ(c->Server.Timeouts.Idle, 1500ms);
  ASSERT_EQ(c->Server.TrustedProxies.size(), 2u);
  EXPECT_EQ(c->Server.TrustedProxies[0], *ParseNetwork("10.0.0.0/8"));
  EXPECT_EQ(c->Server.TrustedProxies[1], *ParseNetwork("::1"));
}

// `header` is null and `body` is absent, and both end at 60s, while `idle` takes its own value. A
// null list is empty.
TEST_F(EdgeSettings, NullRestoresDefaultsAndAbsentKeysKeepThem) {
  auto c = load(
      "server:\n"
      "  timeouts:\n"
      "    header: ~\n"
      "    idle: 5s\n"
      "  trusted_proxies:\n");
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->Server.Timeouts.Header, 60s);
  EXPECT_EQ(c->Server.Timeouts.Body, 60s);
  EXPECT_EQ(c->Server.Timeouts.Idle, 5s);
  EXPECT_TRUE(c->Server.TrustedProxies.empty());
  // The load above left Idle at 5s in the active configuration, so 75s shows that null at
  // `timeouts` resets the record beneath it.
  auto reset = load("server:\n  timeouts: ~\n");
  ASSERT_TRUE(reset) << reset.error().Text();
  EXPECT_EQ(reset->Server.Timeouts.Idle, 75s);
}

TEST_F(EdgeSettings, BadValuesAreFaultsNamingTheirLines) {
  auto c = load(
      "server:\n"
      "  timeouts:\n"
      "    header: 60\n"
      "    body: soon\n"
      "    write: [1s]\n"
      "    idle: 0s\n"
      "  trusted_proxies:\n"
      "    - 10.0.0.0/8\n"
      "    - 10.0.0.0/40\n"
      "    - {a: b}\n"
      "  max_user_body_bytes: 0\n"
      "  body_budget_bytes: lots\n"
      "  shutdown_timeout: 0s\n");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(),
            "yaml: unmarshal errors:\n"
            "  line 3: server.timeouts.header: invalid duration `60` (write a number and a unit, h, m, s or ms: "
            "60s, 1m30s, 500ms)\n"
            "  line 4: server.timeouts.body: invalid duration `soon` (write a number and a unit, h, m, s or ms: "
            "60s, 1m30s, 500ms)\n"
            "  line 5: cannot unmarshal !!seq into duration\n"
            "  line 6: server.timeouts.idle: invalid duration `0s` (write a number and a unit, h, m, s or ms: "
            "60s, 1m30s, 500ms)\n"
            "  line 9: server.trusted_proxies: not an IP address or CIDR range: `10.0.0.0/40`\n"
            "  line 10: cannot unmarshal !!map into string\n"
            "  line 11: max_user_body_bytes must be positive, got 0\n"
            "  line 12: cannot unmarshal !!str `lots` into int64\n"
            "  line 13: server.shutdown_timeout: invalid duration `0s` (write a number and a unit, h, m, s or ms: "
            "60s, 1m30s, 500ms)");
  // A single address isn't taken as a list of one.
  auto scalar = load("server:\n  trusted_proxies: 10.0.0.1\n");
  ASSERT_FALSE(scalar);
  EXPECT_EQ(scalar.error().Text(), "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `10.0.0.1` into []string");
}

TEST_F(EdgeSettings, TlsKeys) {
  auto none = load("server:\n  listen: \":8080\"\n");
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->Server.Tls.CertFile.empty());
  EXPECT_EQ(none->Server.Tls.HSTS, 0s);  // off unless set

  auto c = load(
      "server:\n"
      "  tls:\n"
      "    cert_file: /etc/tw/fullchain.pem\n"
      "    key_file: /etc/tw/key.pem\n"
      "    redirect_listen: \":80\"\n"
      "    hsts: 8760h\n");
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->Server.Tls.CertFile, "/etc/tw/fullchain.pem");
  EXPECT_EQ(c->Server.Tls.KeyFile, "/etc/tw/key.pem");
  EXPECT_EQ(c->Server.Tls.RedirectListen, ":80");
  EXPECT_EQ(c->Server.Tls.HSTS, 8760h);

  auto bad = load("server:\n  tls:\n    hsts: forever\n");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Text().find("server.tls.hsts must be a duration"), std::string::npos) << bad.error().Text();
}

}  // namespace
}  // namespace tidewren::config
