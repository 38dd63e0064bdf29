/*
 * Pins the exact JSON text that the Write overloads produce for users, activities, scores and
 * periods. Most cases build a record, pass it through Written and compare the whole string, so key
 * order, escaping, number format and null handling are all part of the contract. Records are
 * changed between comparisons to show what one field does to the output. The last case drives the
 * writer directly because it expects a failure.
 */
#include <gtest/gtest.h>

#include "wire/records.h"

namespace tidewren::wire {
namespace {

// Uses EXPECT rather than ASSERT, so a writer fault is reported with its text and the partial
// output is still returned for the caller's comparison.
template <class T>
std::string Written(const T& record) {
  std::string out;
  json::Writer w(out);
  Write(w, record);
  EXPECT_TRUE(w.Ok()) << w.Fault();
  return out;
}

// The third field is filled in so that writing it would break the exact match.
TEST(WriteUser, HasOnlyIdAndNameNeverTheHash) {
  models::User u{"bob", "Bob", std::string("$2a$10$abcdefghijklmnopqrstuv")};
  EXPECT_EQ(Written(u), R"({"id":"bob","name":"Bob"})");
}

TEST(WriteActivity, EveryKeyInOrderAndNullListApartFromEmpty) {
  models::Activity a{"A1", "bob", "Run <fast>", "", 0, std::nullopt};
  EXPECT_EQ(Written(a), R"({"id":"A1","userId":"bob","name":"Run \u003cfast\u003e","icon":"","dailyBonus":0,)"
                        R"("subActivities":null})");
  // An engaged but empty list must give [], while nullopt above gave null.
  a.SubActivities.emplace();
  EXPECT_EQ(Written(a), R"({"id":"A1","userId":"bob","name":"Run \u003cfast\u003e","icon":"","dailyBonus":0,)"
                        R"("subActivities":[]})");
  a.DailyBonus = -3;
  // The two values reach exponent form from both ends: 1e21 prints as 1e+21, and 0.0000001 as 1e-7
  // without a padded exponent.
  a.SubActivities->push_back({"AS1", "Km", "km", 1e21});
  a.SubActivities->push_back({"AS2", "", "", 0.0000001});
  EXPECT_EQ(Written(a), R"({"id":"A1","userId":"bob","name":"Run \u003cfast\u003e","icon":"","dailyBonus":-3,)"
                        R"("subActivities":[{"id":"AS1","name":"Km","unitName":"km","value":1e+21},)"
                        R"({"id":"AS2","name":"","unitName":"","value":1e-7}]})");
}

TEST(WriteScore, AbsentMultiplierIsNullAndOneIsOne) {
  models::Score s{2.5, 3, std::nullopt, 10, 17};
  EXPECT_EQ(Written(s), R"({"activityScore":2.5,"amount":3,"subGoalMultiplier":null,"dailyBonus":10,"total":17})");
  // A present 1.0 must stay distinct from null, and it prints as 1 with no fraction.
  s.SubGoalMultiplier = 1.0;
  EXPECT_EQ(Written(s), R"({"activityScore":2.5,"amount":3,"subGoalMultiplier":1,"dailyBonus":10,"total":17})");
}

TEST(WritePeriod, EveryKeyInOrderWithoutShouldReScore) {
  models::Period p;
  p.ID = "P1";
  p.UserID = "bob";
  // The third argument is the offset in seconds: two hours before midnight UTC, shown at +02:00,
  // reads 2020-03-01T00:00:00.
  p.From = chrono::Time(1583020800 - 7200, 0, 7200);
  p.To = chrono::Time(1583020800, 500'000'000);
  p.Name = "March";
  // Set to true so that the flag would show up if it were written; the expected text has no key
  // for it.
  p.ShouldReScore = true;
  p.Tags = std::vector<std::string>{"a", "b&c"};
  p.Goals = std::vector<models::PeriodGoal>{
      {"PG1", "A1", 100, std::nullopt},
      {"PG2", "A2", 0, std::vector<models::PeriodSubGoal>{{"PGS1", "double", 2}}},
  };
  models::PeriodLog scored;
  scored.Date = chrono::Time(1583020800, 0);
  scored.ID = "L1";
  scored.SubActivityID = "AS1";
  scored.GoalID = "PG2";
  scored.SubGoalID = "PGS1";
  scored.Description = "line\nbreak";
  scored.SubmitTime = chrono::Time(1583020801, 0, -3600);
  scored.Amount = 4;
  scored.Score = models::Score{0.5, 4, 2, 0, 4};
  // The default log covers unset values: its times print as year 1 and its absent score as null.
  p.Logs = std::vector<models::PeriodLog>{scored, models::PeriodLog{}};

  EXPECT_EQ(Written(p),
            R"({"id":"P1","userId":"bob","from":"2020-03-01T00:00:00+02:00","to":"2020-03-01T00:00:00.5Z",)"
            R"("name":"March","tags":["a","b\u0026c"],)"
            R"("goals":[{"id":"PG1","activityId":"A1","pointCount":100,"subGoals":null},)"
            R"({"id":"PG2","activityId":"A2","pointCount":0,"subGoals":[{"id":"PGS1","name":"double","multiplier":2}]}],)"
            R"("logs":[{"date":"2020-03-01T00:00:00Z","id":"L1","subActivityId":"AS1","goalId":"PG2",)"
            R"("subGoalId":"PGS1","description":"line\nbreak","submitTime":"2020-02-29T23:00:01-01:00","amount":4,)"
            R"("score":{"activityScore":0.5,"amount":4,"subGoalMultiplier":2,"dailyBonus":0,"total":4}},)"
            R"({"date":"0001-01-01T00:00:00Z","id":"","subActivityId":"","goalId":"","subGoalId":"","description":"",)"
            R"("submitTime":"0001-01-01T00:00:00Z","amount":0,"score":null}]})");

  models::Period empty;
  EXPECT_EQ(Written(empty), R"({"id":"","userId":"","from":"0001-01-01T00:00:00Z","to":"0001-01-01T00:00:00Z",)"
                            R"("name":"","tags":null,"goals":null,"logs":null})");
}

TEST(WritePeriod, TimeBeyondYear9999FailsTheWriter) {
  models::Period p;
  // This is 10000-01-01T00:00:00Z, one second past the last four-digit year.
  p.To = chrono::Time(253402300800, 0);
  std::string out;
  json::Writer w(out);
  Write(w, p);
  EXPECT_FALSE(w.Ok());
  // Even on failure the key is kept and null takes the place of the time.
  EXPECT_NE(out.find(R"("to":null)"), std::string::npos);
}

}  // namespace
}  // namespace tidewren::wire
