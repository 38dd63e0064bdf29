// Zones of the system's database: offsets around daylight-saving changes, past the last stored
// transition (the file's POSIX rule), names that must not reach outside the database, dates.
#include "chrono/zone.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "chrono/date.h"

namespace tidewren::chrono {
namespace {

TEST(Zone, OffsetsAroundChangesAndBeyondTheStoredTransitions) {
  struct Case {
    const char* zone;
    std::int64_t unix;
    std::int32_t offset;
  };
  const Case cases[] = {
      {"UTC", 1774745999, 0},
      {"Europe/Berlin", 1774745999, 3600},   // 2026-03-29T00:59:59Z, the last second of winter time
      {"Europe/Berlin", 1774746000, 7200},   // 01:00Z: summer time
      {"Europe/Berlin", 1792889999, 7200},   // 2026-10-25T00:59:59Z
      {"Europe/Berlin", 1792890000, 3600},
      {"Europe/Berlin", 2540246400, 7200},   // 2050-07-01: from the rule, past the stored transitions
      {"Australia/Sydney", 2524608000, 39600},  // southern summer of 2050
      {"Australia/Sydney", 2540246400, 36000},
      {"America/New_York", 2372914799, -18000},  // 2045-03-12T06:59:59Z
      {"America/New_York", 2372914800, -14400},
      {"Asia/Kolkata", 1767225600, 19800},
      {"Pacific/Chatham", 2208988800, 49500},  // quarter hours, 2040
      {"America/Sao_Paulo", 631152000, -7200},  // 1990, when it still had summer time
      {"Europe/Dublin", 2210198400, 0},          // a negative summer time: winter is the DST of the rule
      {"Europe/Dublin", 2225923200, 3600},
  };
  for (const Case& k : cases) {
    auto zone = Zone::Load(k.zone);
    ASSERT_TRUE(zone) << k.zone << ": " << zone.error().Text();
    EXPECT_EQ(zone->OffsetAt(k.unix), k.offset) << k.zone << " at " << k.unix;
  }
}

TEST(Zone, RefusesNamesOutsideTheDatabaseAndWhatIsNoZone) {
  for (const char* name : {"", "/etc/passwd", "../../../etc/passwd", "Europe/../../../etc/passwd", "Europe/./Berlin",
                           "Europe//Berlin",
                           "Europe", "Europe/Nowhere", "Europe/Berlin/", "Europe/Berlin\n", "Europe/Ber lin",
                           "right/Europe/Berlin",  // counts leap seconds
                           "tzdata.zi", "zone1970.tab", "Europe%2FBerlin"}) {
    EXPECT_FALSE(Zone::Load(name)) << name;
  }
  EXPECT_FALSE(Zone::Load(std::string(300, 'a')));
  EXPECT_TRUE(Zone::Load("UTC", "/nonexistent"));  // no database needed
  EXPECT_TRUE(Zone::Load("Etc/GMT-14"));
  EXPECT_TRUE(Zone::Load("posix/Europe/Berlin"));
}

TEST(Zone, ALinkOutOfTheDatabaseIsRefused) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("zone_test_" + std::to_string(::getpid()));
  fs::create_directories(root / "db");
  fs::create_directories(root / "outside");
  fs::copy_file(std::string(kZoneDir) + "/Europe/Berlin", root / "outside" / "Berlin");
  fs::copy_file(std::string(kZoneDir) + "/Europe/Berlin", root / "db" / "Berlin");
  fs::create_symlink("../outside/Berlin", root / "db" / "Out");
  fs::create_symlink("Berlin", root / "db" / "In");
  EXPECT_TRUE(Zone::Load("Berlin", (root / "db").string()));
  EXPECT_TRUE(Zone::Load("In", (root / "db").string()));
  EXPECT_FALSE(Zone::Load("Out", (root / "db").string()));
  fs::remove_all(root);
}

TEST(ZoneRule, ReadsThePosixForms) {
  struct Case {
    const char* text;
    std::int64_t unix;
    std::int32_t offset;
  };
  const Case cases[] = {
      {"<+0530>-5:30", 0, 19800},
      {"EST5EDT,M3.2.0,M11.1.0", 2372914800, -14400},
      {"EST5EDT", 2372914800, -14400},              // no dates: those of the United States
      // 2026-03-01T00:00-03:00 (J60 never counts Feb 29; day 59 counts from 0).
      {"XXX3YYY,J60/0,J300/0", 1772334000, -7200},
      {"XXX3YYY,J60/0,J300/0", 1772333999, -10800},
      {"XXX3YYY,59/0,300/0", 1772334000, -7200},
      {"XXX3YYY,59/0,300/0", 1772333999, -10800},
      {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", 0, -10800},
  };
  for (const Case& k : cases) {
    auto rule = ParseZoneRule(k.text);
    ASSERT_TRUE(rule) << k.text;
    EXPECT_EQ(rule->OffsetAt(k.unix), k.offset) << k.text << " at " << k.unix;
  }
  for (const char* text : {"", "AB1", "EST", "EST5EDT,M13.1.0,M11.1.0", "EST5EDT,M3.2.0", "EST5EDT,M3.2.0,M11.1.0x"}) {
    EXPECT_FALSE(ParseZoneRule(text)) << text;
  }
}

TEST(Date, ReadsOnlyRealDaysAndWritesThemBack) {
  EXPECT_EQ(ParseDate("1970-01-01"), 0);
  EXPECT_EQ(ParseDate("2024-02-29"), 19782);
  EXPECT_EQ(FormatDate(19782), "2024-02-29");
  EXPECT_EQ(FormatDate(*ParseDate("0001-01-01")), "0001-01-01");
  EXPECT_EQ(FormatDate(*ParseDate("9999-12-31")), "9999-12-31");
  for (const char* text : {"", "2023-02-29", "2026-13-01", "2026-00-10", "2026-1-01", "2026-01-01T00:00:00Z",
                           "0000-01-01", "+2026-01-1", "2026/01/01", " 2026-01-01"}) {
    EXPECT_FALSE(ParseDate(text)) << text;
  }
}

}  // namespace
}  // namespace tidewren::chrono
