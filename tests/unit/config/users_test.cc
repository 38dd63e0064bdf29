// The users settings of the login service: counts, limits and the failure window.

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/config.h"
#include "unit/config/config_file.h"

namespace tidewren::config {
namespace {

using namespace std::chrono_literals;

class UsersConfigTest : public ConfigFileTest {};

TEST_F(UsersConfigTest, ReadsEveryLoginKeyAndKeepsDefaultsWithout) {
  auto plain = load("users:\n  allow_register: true\n");
  ASSERT_TRUE(plain) << plain.error().Text();
  EXPECT_FALSE(plain->Users.Debug);
  EXPECT_EQ(plain->Users.HashThreads, 0);
  EXPECT_EQ(plain->Users.HashQueue, 0);
  EXPECT_EQ(plain->Users.LoginFailuresPerPair, 10);
  EXPECT_EQ(plain->Users.LoginFailuresPerAddress, 100);
  EXPECT_EQ(plain->Users.LoginFailureWindow, 15min);
  EXPECT_EQ(plain->Users.MaxSessions, 1000);

  auto c = load(
      "users:\n  debug: yes\n  hash_threads: 2\n  hash_queue: 8\n  login_failures_per_pair: 3\n"
      "  login_failures_per_address: 0\n  login_failure_window: 1h30m\n  max_sessions: 3\n");
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_TRUE(c->Users.Debug);
  EXPECT_EQ(c->Users.HashThreads, 2);
  EXPECT_EQ(c->Users.HashQueue, 8);
  EXPECT_EQ(c->Users.LoginFailuresPerPair, 3);
  EXPECT_EQ(c->Users.LoginFailuresPerAddress, 0);
  EXPECT_EQ(c->Users.LoginFailureWindow, 90min);
  EXPECT_EQ(c->Users.MaxSessions, 3);

  // Null gives each its default back.
  auto n = load(
      "users:\n  hash_threads: ~\n  hash_queue: ~\n  login_failures_per_pair: ~\n"
      "  login_failures_per_address: ~\n  login_failure_window: ~\n  max_sessions: ~\n");
  ASSERT_TRUE(n) << n.error().Text();
  EXPECT_EQ(n->Users.MaxSessions, 1000);
  EXPECT_EQ(n->Users.HashThreads, 0);
  EXPECT_EQ(n->Users.LoginFailuresPerPair, 10);
  EXPECT_EQ(n->Users.LoginFailuresPerAddress, 100);
  EXPECT_EQ(n->Users.LoginFailureWindow, 15min);
}

TEST_F(UsersConfigTest, OutOfRangeAndMistypedValuesAreFaultsWithTheirLine) {
  struct Case {
    std::string yaml, fault;
  } cases[] = {
      {"hash_threads: -1", "line 2: hash_threads must be from 0 to 1024, got -1"},
      {"hash_threads: 5000", "line 2: hash_threads must be from 0 to 1024, got 5000"},
      {"hash_queue: 2000000", "line 2: hash_queue must be from 0 to 1048576, got 2000000"},
      {"max_sessions: 0", "line 2: max_sessions must be from 1 to 1000000, got 0"},
      {"max_sessions: 1000001", "line 2: max_sessions must be from 1 to 1000000, got 1000001"},
      {"login_failures_per_pair: many", "line 2: cannot unmarshal !!str `many` into int64"},
      {"login_failures_per_address: [1]", "line 2: cannot unmarshal !!seq into int64"},
      {"login_failure_window: 900",
       "line 2: login_failure_window must be a duration from 1s to 24h (such as 15m), got 900"},
      {"login_failure_window: 500ms",
       "line 2: login_failure_window must be a duration from 1s to 24h (such as 15m), got 500ms"},
      {"login_failure_window: 25h",
       "line 2: login_failure_window must be a duration from 1s to 24h (such as 15m), got 25h"},
      {"login_failure_window: {a: 1}", "line 2: cannot unmarshal !!map into duration"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.yaml);
    auto c = load("users:\n  " + tc.yaml + "\n");
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().Text(), "yaml: unmarshal errors:\n  " + tc.fault);
  }
}

}  // namespace
}  // namespace tidewren::config
