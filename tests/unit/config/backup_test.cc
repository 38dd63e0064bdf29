// The backup settings: defaults, their bounds, and faults naming their lines.

#include <string>

#include <gtest/gtest.h>

#include "config/config.h"
#include "unit/config/config_file.h"

namespace tidewren::config {
namespace {

using namespace std::chrono_literals;

class BackupSettings : public ConfigFileTest {};

// The loads in this test share one active configuration, because the fixture resets it only around
// a whole test. The load without a backup section therefore comes first, while the defaults are
// still untouched.
TEST_F(BackupSettings, DefaultsReadingAndNull) {
  auto none = load("database:\n  driver: bolt\n");
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_EQ(none->Backup.Dir, "");
  EXPECT_EQ(none->Backup.Interval, 24h);
  EXPECT_EQ(none->Backup.Keep, 7);

  auto set = load("backup:\n  dir: /var/backups/tidewren\n  interval: 1h30m\n  keep: 30\n");
  ASSERT_TRUE(set) << set.error().Text();
  EXPECT_EQ(set->Backup.Dir, "/var/backups/tidewren");
  EXPECT_EQ(set->Backup.Interval, 90min);
  EXPECT_EQ(set->Backup.Keep, 30);

  auto bounds = load("backup:\n  interval: 1s\n  keep: 1\n");
  ASSERT_TRUE(bounds) << bounds.error().Text();
  EXPECT_EQ(bounds->Backup.Interval, 1s);
  EXPECT_EQ(bounds->Backup.Keep, 1);
  // Both upper bounds are inclusive: 8760h is 365 days of 24 hours.
  auto top = load("backup:\n  interval: 8760h\n  keep: 100000\n");
  ASSERT_TRUE(top) << top.error().Text();
  EXPECT_EQ(top->Backup.Interval, 8760h);

  // The preceding load left the interval at 8760h in the active configuration, so 24h here shows
  // that null writes the default back and doesn't merely leave the field alone.
  auto nulls = load("backup:\n  dir: ~\n  interval:\n  keep: ~\n");
  ASSERT_TRUE(nulls) << nulls.error().Text();
  EXPECT_EQ(nulls->Backup.Interval, 24h);
  EXPECT_EQ(nulls->Backup.Keep, 7);
}

TEST_F(BackupSettings, OutOfBoundsAndWrongTypesAreFaults) {
  struct Case {
    std::string yaml, fault;
  };
  const Case cases[] = {
      {"  interval: 500ms\n", "line 2: backup.interval must be a duration from 1s to 8760h (such as 15m), got 500ms"},
      {"  interval: 8761h\n", "line 2: backup.interval must be a duration from 1s to 8760h (such as 15m), got 8761h"},
      {"  interval: daily\n", "line 2: backup.interval must be a duration from 1s to 8760h (such as 15m), got daily"},
      {"  interval: [1h]\n", "line 2: cannot unmarshal !!seq into duration"},
      {"  keep: 0\n", "line 2: backup.keep must be from 1 to 100000, got 0"},
      {"  keep: -3\n", "line 2: backup.keep must be from 1 to 100000, got -3"},
      {"  keep: 100001\n", "line 2: backup.keep must be from 1 to 100000, got 100001"},
      {"  keep: many\n", "line 2: cannot unmarshal !!str `many` into int64"},
      {"  dir: [a, b]\n", "line 2: cannot unmarshal !!seq into string"},
  };
  for (const Case& c : cases) {
    auto conf = load("backup:\n" + c.yaml);
    ASSERT_FALSE(conf) << c.yaml;
    EXPECT_EQ(conf.error().Text(), "yaml: unmarshal errors:\n  " + c.fault) << c.yaml;
  }
}

}  // namespace
}  // namespace tidewren::config
