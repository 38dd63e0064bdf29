// The database settings: how long PostgreSQL operations keep trying while the database is away.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "config/config.h"
#include "unit/config/config_file.h"

namespace tidewren::config {
namespace {

using namespace std::chrono_literals;

class DatabaseConfigTest : public ConfigFileTest {};

// The rows run in order over one active configuration. Null comes after 1h, so reading 30s there
// shows that it restores the default.
TEST_F(DatabaseConfigTest, ReconnectTimeoutReadsWithinItsRange) {
  struct Case {
    std::string value;
    std::chrono::nanoseconds want;  // when it reads
    // An empty fault marks a row that must load; only then is `want` compared.
    std::string fault;              // else
  } cases[] = {
      {"", 30s, ""},  // key absent
      {"reconnect_timeout: 5s", 5s, ""},
      {"reconnect_timeout: 1h", 1h, ""},
      {"reconnect_timeout: ~", 30s, ""},
      {"reconnect_timeout: 500ms", {}, "line 4: reconnect_timeout must be a duration from 1s to 1h (such as 30s), got 500ms"},
      {"reconnect_timeout: 2h", {}, "line 4: reconnect_timeout must be a duration from 1s to 1h (such as 30s), got 2h"},
      {"reconnect_timeout: 30", {}, "line 4: reconnect_timeout must be a duration from 1s to 1h (such as 30s), got 30"},
      {"reconnect_timeout: [1s]", {}, "line 4: cannot unmarshal !!seq into duration"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.value);
    auto c = load("database:\n  driver: postgres\n  path: \"host=db\"\n  " + tc.value + "\n");
    if (tc.fault.empty()) {
      ASSERT_TRUE(c) << c.error().Text();
      EXPECT_EQ(c->Database.ReconnectTimeout, tc.want);
      EXPECT_EQ(c->Database.Path, "host=db");
    } else {
      ASSERT_FALSE(c);
      EXPECT_EQ(c.error().Text(), "yaml: unmarshal errors:\n  " + tc.fault);
    }
  }
}

}  // namespace
}  // namespace tidewren::config
