// The failed-login throttle, on a hand-set monotonic clock.
#include "services/auth_throttle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tidewren::services {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

class ThrottleTest : public ::testing::Test {
 protected:
  LoginThrottle Make(ThrottleLimits limits) {
    return LoginThrottle(limits, [this] { return now_; });
  }

  // One login that fails; nullopt when admitted, else the Retry-After it was refused with.
  static std::optional<long> Fail(LoginThrottle& t, std::string_view address, std::string_view name) {
    auto a = t.Admit(address, name);
    if (!a) return a.error().retry_after.count();
    a->Failed();
    return std::nullopt;
  }

  nanoseconds now_ = 1000h;
};

TEST_F(ThrottleTest, APairWaitsLongerAfterEachFailureBeyondItsLimitAndASuccessClearsIt) {
  LoginThrottle t = Make({.per_pair = 3, .per_address = 0});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Fail(t, "10.0.0.1", "ann"), std::nullopt) << i;
  // Delays of 1, 2, 4 seconds, each refusal telling how long is left.
  for (long delay : {1, 2, 4}) {
    SCOPED_TRACE(delay);
    EXPECT_EQ(Fail(t, "10.0.0.1", "ann"), delay);
    now_ += nanoseconds(std::chrono::seconds(delay)) - 1ns;
    EXPECT_EQ(Fail(t, "10.0.0.1", "ann"), 1);  // a nanosecond left still waits a whole second
    now_ += 1ns;
    EXPECT_EQ(Fail(t, "10.0.0.1", "ann"), std::nullopt);
  }
  now_ += 8s;
  auto ok = t.Admit("10.0.0.1", "ann");
  ASSERT_TRUE(ok);
  ok->Succeeded();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Fail(t, "10.0.0.1", "ann"), std::nullopt) << i;
  EXPECT_EQ(Fail(t, "10.0.0.1", "ann"), 1);
}

TEST_F(ThrottleTest, NeverPerNameAloneAndTheAddressCountsEveryName) {
  LoginThrottle t = Make({.per_pair = 2, .per_address = 5});
  EXPECT_EQ(Fail(t, "10.0.0.1", "ann"), std::nullopt);
  EXPECT_EQ(Fail(t, "10.0.0.1", "ann"), std::nullopt);
  EXPECT_EQ(Fail(t, "10.0.0.1", "ann"), 1);
  // The name from elsewhere, and other names from here, go on.
  EXPECT_EQ(Fail(t, "10.0.0.2", "ann"), std::nullopt);
  EXPECT_EQ(Fail(t, "10.0.0.1", "bob"), std::nullopt);
  EXPECT_EQ(Fail(t, "10.0.0.1", "cid"), std::nullopt);
  EXPECT_EQ(Fail(t, "10.0.0.1", "dan"), std::nullopt);  // the address's fifth failure
  EXPECT_EQ(Fail(t, "10.0.0.1", "eve"), 1);
  // A success clears its pair only: the address still waits.
  now_ += 1s;
  auto ok = t.Admit("10.0.0.1", "ann");
  ASSERT_TRUE(ok);
  ok->Succeeded();
  EXPECT_EQ(Fail(t, "10.0.0.1", "fay"), std::nullopt);
  EXPECT_EQ(Fail(t, "10.0.0.1", "gus"), 2);
  EXPECT_EQ(Fail(t, "10.0.0.2", "gus"), std::nullopt);
}

TEST_F(ThrottleTest, CountsStartOverWhenTheWindowHasPassedAndZeroMeansNoLimit) {
  LoginThrottle t = Make({.per_pair = 2, .per_address = 0, .window = 10min});
  EXPECT_EQ(Fail(t, "a", "ann"), std::nullopt);
  now_ += 9min;
  EXPECT_EQ(Fail(t, "a", "ann"), std::nullopt);
  EXPECT_EQ(Fail(t, "a", "ann"), 1);
  now_ += 1min;  // the window of the first failure is over
  EXPECT_EQ(Fail(t, "a", "ann"), std::nullopt);
  EXPECT_EQ(Fail(t, "a", "ann"), std::nullopt);
  EXPECT_EQ(Fail(t, "a", "ann"), 1);
  // Delays stop growing at the window: a burst of 40 guesses that all fail waits it out.
  now_ += 10min;
  std::vector<LoginThrottle::Attempt> burst;
  for (int i = 0; i < 40; ++i) burst.push_back(std::move(*t.Admit("a", "bob")));
  for (auto& a : burst) a.Failed();
  EXPECT_EQ(Fail(t, "a", "bob"), 600);

  LoginThrottle open = Make({.per_pair = 0, .per_address = 0});
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(Fail(open, "a", "ann"), std::nullopt);
}

TEST_F(ThrottleTest, ParallelAttemptsCannotPassTheLimitTogether) {
  LoginThrottle t = Make({.per_pair = 3, .per_address = 0});
  // A fresh pair takes a burst of honest logins, up to 64 at once.
  std::vector<LoginThrottle::Attempt> burst;
  for (int i = 0; i < 64; ++i) {
    auto a = t.Admit("a", "ann");
    ASSERT_TRUE(a) << i;
    burst.push_back(std::move(*a));
  }
  EXPECT_FALSE(t.Admit("a", "ann"));
  for (auto& a : burst) a.Succeeded();
  burst.clear();

  // Once it has failed, beyond its limit it goes one at a time.
  EXPECT_EQ(Fail(t, "a", "ann"), std::nullopt);
  auto second = t.Admit("a", "ann");
  auto third = t.Admit("a", "ann");
  ASSERT_TRUE(second && third);
  auto fourth = t.Admit("a", "ann");
  ASSERT_FALSE(fourth);
  EXPECT_EQ(fourth.error().retry_after, 1s);
  // An attempt dropped unreported (never checked) counts for nothing.
  { LoginThrottle::Attempt dropped = std::move(*third); }
  second->Failed();
  EXPECT_EQ(Fail(t, "a", "ann"), std::nullopt);  // the third failure
  EXPECT_EQ(Fail(t, "a", "ann"), 1);
}

TEST_F(ThrottleTest, MemoryIsBoundedByDroppingTheLeastRecentlyUsedKeys) {
  LoginThrottle t = Make({.per_pair = 1, .per_address = 0, .max_pairs = 32});
  EXPECT_EQ(Fail(t, "a", "victim"), std::nullopt);
  EXPECT_EQ(Fail(t, "a", "victim"), 1);
  for (int i = 0; i < 5000; ++i) (void)Fail(t, "a", "name" + std::to_string(i));
  EXPECT_EQ(Fail(t, "a", "victim"), std::nullopt);  // forgotten to make room
}

TEST(ThrottleAddressKey, IPv6CountsByItsNetworkAndMappedIPv4AsIPv4) {
  struct Case {
    std::string address, key;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::ffff", "2001:db8:1:2::/64"},
      {"::1", "::/64"},
      {"", ""},
      {"not an address", "not an address"},
      {std::string(500, 'x'), std::string(64, 'x')},
  };
  for (const auto& tc : cases) EXPECT_EQ(LoginThrottle::AddressKey(tc.address), tc.key) << tc.address;
}

}  // namespace
}  // namespace tidewren::services
