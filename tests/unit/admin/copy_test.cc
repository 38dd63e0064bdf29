// Copy between two embedded stores: the records and their order in each owner's lists, the
// refusal of a target that holds records, and the progress lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/copy.h"
#include "database/drivers/bolt/db.h"
#include "database/open/open.h"
#include "unit/bolt/temp_dir.h"

namespace tidewren::admin {
namespace {

using bolt::testing::TempDir;

std::vector<std::string> IDs(const auto& records) {
  std::vector<std::string> out;
  for (const auto& r : *records) out.push_back(r.ID);
  return out;
}

models::Period Period(std::string id, std::string user, std::vector<std::string> goalActivities) {
  models::Period p;
  p.ID = std::move(id);
  p.UserID = std::move(user);
  p.Goals.emplace();
  for (std::string& a : goalActivities) p.Goals->push_back({"G" + a, a, 1, std::nullopt});
  return p;
}

// A store whose lists by owner are not in key order: Z before A for ann.
void Fill(const std::string& path) {
  auto db = bolt::Init({"bolt", path});
  ASSERT_TRUE(db) << db.error().Text();
  auto& d = **db;
  ASSERT_TRUE(d.Users().Save({"ann", "ann", "$2a$10$hash"}).has_value());
  ASSERT_TRUE(d.Users().Save({"bob", "bob", std::nullopt}).has_value());
  ASSERT_TRUE(d.UserSessions().Save({"S1", "ann", chrono::Time(2000000000, 0)}).has_value());
  for (const char* id : {"AZ", "AA", "AM"}) ASSERT_TRUE(d.Activities().Insert({id, "ann", id, "", 0, std::nullopt}).has_value());
  ASSERT_TRUE(d.Activities().Insert({"AB", "bob", "b", "", 0, std::nullopt}).has_value());
  ASSERT_TRUE(d.Periods().Insert(Period("PZ", "ann", {"AZ", "AA"})).has_value());
  ASSERT_TRUE(d.Periods().Insert(Period("PA", "ann", {"AA"})).has_value());
  ASSERT_TRUE(d.Tokens().Save({"T1", "ann", "nightly", std::string(32, 'h'), chrono::Time(1900000000, 0),
                                  std::nullopt, chrono::Time()})
                  .has_value());
}

TEST(AdminCopy, CopiesEveryRecordAndKeepsEachOwnersOrder) {
  TempDir dir;
  Fill(dir.File("from.db"));
  std::vector<std::string> lines;
  {
    auto from = database::OpenRecordStore({"bolt", dir.File("from.db")});
    auto to = database::OpenRecordStore({"boltdb", dir.File("to.db")});
    ASSERT_TRUE(from && to);
    CopyOptions options;
    options.progress_records = 2;
    options.progress = [&lines](const std::string& line) { lines.push_back(line); };
    auto copied = Copy(**from, **to, options);
    ASSERT_TRUE(copied) << copied.error().Text();
    // The five kinds of record, then the four kinds of state beside them (empty here).
    ASSERT_EQ(copied->size(), 9u);
    EXPECT_EQ((*copied)[4].Name, "tokens");
    EXPECT_EQ((*copied)[8].Name, "invites");
    EXPECT_EQ((*copied)[4].Records, 1u);
    EXPECT_EQ((*copied)[0].Name, "users");
    EXPECT_EQ((*copied)[0].Records, 2u);
    EXPECT_EQ((*copied)[2].Records, 4u);
    for (std::size_t i = 0; i < copied->size(); ++i) {
      auto there = Digest(**to, Kinds()[i]);
      ASSERT_TRUE(there);
      EXPECT_EQ(there->Digest, (*copied)[i].Digest);
    }
    EXPECT_NE((*copied)[0].Digest, (*copied)[1].Digest);
    // The target now holds records: a second copy is refused before it writes.
    auto again = Copy(**from, **to, options);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().Text(), "the target database is not empty: it holds 2 users");
  }
  // Activities are written in batches of at most 1000: 4 records give one progress line.
  EXPECT_EQ(lines, (std::vector<std::string>{"users: 2 of 2", "activities: 4 of 4", "periods: 2 of 2"}));

  auto db = bolt::Init({"bolt", dir.File("to.db")});
  ASSERT_TRUE(db);
  const models::User ann{"ann", "", std::nullopt};
  EXPECT_EQ((*db)->Users().FindID("ann")->Hash, "$2a$10$hash");
  EXPECT_EQ(IDs((*db)->Activities().ListUser(ann)), (std::vector<std::string>{"AZ", "AA", "AM"}));
  EXPECT_EQ(IDs((*db)->Periods().ListUser(ann)), (std::vector<std::string>{"PZ", "PA"}));
  EXPECT_EQ(IDs((*db)->UserSessions().ListUser(ann)), std::vector<std::string>{"S1"});
  // A copied token is found by its hash, as the filter finds it.
  EXPECT_EQ((*db)->Tokens().FindHash(std::string(32, 'h'))->ID, "T1");
  EXPECT_EQ(IDs((*db)->Periods().ListActivity({"AA", "ann", "", "", 0, std::nullopt})),
            (std::vector<std::string>{"PA", "PZ"}));  // goal lists follow key order
  auto unused = (*db)->Activities().RemoveUnused({"AM", "ann", "", "", 0, std::nullopt});
  EXPECT_TRUE(unused.has_value());
  auto used = (*db)->Activities().RemoveUnused({"AZ", "ann", "", "", 0, std::nullopt});
  EXPECT_FALSE(used.has_value());
}

}  // namespace
}  // namespace tidewren::admin
