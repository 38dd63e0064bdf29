// Sweeping dead sessions (UserSessionRepository::RemoveExpired) on every driver and the fake.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "backend.h"
#include "support/fake_database.h"

namespace tidewren::repotest {
namespace {

using Step = repositories::UserSessionRepository::SweepStep;

const chrono::Time kNow(1'700'000'000, 0);

class SessionSweepTest : public StoreTest {
 protected:
  repositories::UserSessionRepository& sessions() { return db->UserSessions(); }

  // Sweeps everything in steps of `limit`; gives the steps' `next` values and the sum removed.
  std::pair<std::vector<std::string>, std::size_t> SweepAll(std::size_t limit) {
    std::vector<std::string> nexts;
    std::size_t removed = 0;
    std::string after;
    for (int guard = 0; guard < 10'000; ++guard) {
      auto step = sessions().RemoveExpired(kNow, after, limit);
      EXPECT_TRUE(step) << step.error().Text();
      if (!step) break;
      removed += step->removed;
      if (!step->next) return {nexts, removed};
      nexts.push_back(*step->next);
      after = *step->next;
    }
    ADD_FAILURE() << "the sweep never reached the end";
    return {nexts, removed};
  }

};

std::string SessionID(int i) {
  char id[16];
  std::snprintf(id, sizeof id, "S%04d", i);
  return id;
}

TEST_P(SessionSweepTest, RemovesDeadSessionsStepByStepAndKeepsTheIndexInLine) {
  // u1 holds many sessions (one rewrite of its index entry per step, not per session); the
  // live ones sit between dead ones, one of them expiring this very moment.
  std::vector<std::string> live;
  for (int i = 0; i < 600; ++i) {
    chrono::Time expires = kNow.AddSeconds(i % 7 == 0 ? 3600 : -1);
    if (i == 300) expires = kNow;        // live at its expiry
    if (i == 301) expires = chrono::Time();  // the zero time is dead
    if (!expires.IsZero() && !kNow.After(expires)) live.push_back(SessionID(i));
    ASSERT_TRUE(sessions().Save({SessionID(i), "u1", expires}).has_value());
  }
  ASSERT_TRUE(sessions().Save({"S9999", "u2", kNow.AddSeconds(-60)}).has_value());

  auto [nexts, removed] = SweepAll(256);
  EXPECT_EQ(nexts, (std::vector<std::string>{SessionID(255), SessionID(511)}));
  EXPECT_EQ(removed, 601 - live.size());

  std::vector<std::string> listed;
  auto ofU1 = sessions().ListUser({"u1", "u1", std::nullopt});
  ASSERT_TRUE(ofU1) << ofU1.error().Text();
  for (const auto& s : *ofU1) listed.push_back(s.ID);
  EXPECT_EQ(listed, live);  // in first-saved order, nothing dangling
  EXPECT_TRUE(sessions().ListUser({"u2", "u2", std::nullopt})->empty());
  EXPECT_FALSE(sessions().FindID("S9999").has_value());
  EXPECT_EQ(sessions().List()->size(), live.size());

  // A second sweep finds nothing to do; a new session of u2 is indexed as usual.
  EXPECT_EQ(SweepAll(256).second, 0u);
  ASSERT_TRUE(sessions().Save({"S9999", "u2", kNow.AddSeconds(60)}).has_value());
  EXPECT_EQ(sessions().ListUser({"u2", "u2", std::nullopt})->size(), 1u);
}

TEST_P(SessionSweepTest, StepsEndAtTheLastSessionAndAfterTheGivenID) {
  for (const char* id : {"Sa", "Sb", "Sc"}) {
    ASSERT_TRUE(sessions().Save({id, "u1", kNow.AddSeconds(-1)}).has_value());
  }
  // Exactly `limit` sessions looked at: the step cannot tell it reached the end.
  auto full = sessions().RemoveExpired(kNow, "Sa", 2);
  ASSERT_TRUE(full) << full.error().Text();
  EXPECT_EQ(full->removed, 2u);
  EXPECT_EQ(full->next, "Sc");
  auto last = sessions().RemoveExpired(kNow, "Sc", 2);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->removed, 0u);
  EXPECT_EQ(last->next, std::nullopt);
  EXPECT_TRUE(sessions().FindID("Sa").has_value());  // before the start: not looked at

  auto none = sessions().RemoveExpired(kNow, "", 0);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->removed, 0u);
  EXPECT_EQ(none->next, std::nullopt);
  EXPECT_TRUE(sessions().FindID("Sa").has_value());
}

INSTANTIATE_TEST_SUITE_P(Drivers, SessionSweepTest, ::testing::Values("fake", "bolt", "postgres"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace tidewren::repotest
