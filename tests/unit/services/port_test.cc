// Reading an export document and making its records ready for an account: the faults it is
// refused for, and the fresh IDs, rewritten references and new scores of a good one.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "api/port_document.h"
#include "json/reader.h"
#include "services/import_queue.h"
#include "services/port.h"
#include "support/tw_error.h"

namespace tidewren::services {
namespace {

const models::User kBob{"bob", "bob", std::nullopt};

// One activity A1 (sub-activities S1 worth 2, S2 worth 3; bonus 4), one period P1 with goal
// G1 on A1 (sub-goal SG1 x2) and two logs on one day; `extra` is spliced into the period.
std::string Document(const std::string& activity_extra = "", const std::string& goal_extra = "",
                     const std::string& log_extra = "") {
  return R"({"format":"tidewren-export","version":1,"exported":"2024-01-01T00:00:00Z",
    "activities":[{"id":"A1","userId":"ann","name":"Run","icon":"","dailyBonus":4,
      "subActivities":[{"id":"S1","name":"km","unitName":"km","value":2},{"id":"S2","name":"m","unitName":"m","value":3}]})" +
         activity_extra + R"(],
    "periods":[{"id":"P1","userId":"ann","from":"2024-01-01T00:00:00Z","to":"2024-02-01T00:00:00Z","name":"Jan",
      "tags":["t"],"goals":[{"id":"G1","activityId":"A1","pointCount":1,"subGoals":[{"id":"SG1","name":"x","multiplier":2}]})" +
         goal_extra + R"(],
      "logs":[{"date":"2024-01-02T10:00:00Z","id":"L1","subActivityId":"S1","goalId":"G1","subGoalId":"","amount":5,
               "score":{"activityScore":0,"amount":0,"subGoalMultiplier":null,"dailyBonus":0,"total":999}},
              {"date":"2024-01-02T11:00:00Z","id":"L2","subActivityId":"S2","goalId":"G1","subGoalId":"SG1","amount":1})" +
         log_extra + R"(]}]})";
}

twerrors::Result<ExportRecords> Prepare(const std::string& text) {
  auto v = json::ParseBody(text);
  if (!v) return twerrors::Fail(v.error());
  auto records = api::ReadExportDocument(*v, ImportQueue::kBudget);
  if (!records) return records;
  return PrepareImport(std::move(*records), kBob);
}

TEST(ImportChecks, FaultyDocumentsAreRefusedNamingTheFirstFault) {
  const std::string log = R"(,{"date":"2024-01-03T10:00:00Z","id":"L3","subActivityId":"S1","goalId":"G1")";
  struct Case {
    std::string document;
    std::string text;
  };
  const Case cases[] = {
      {"[]", "Not an export document: expected an object"},
      {"null", "Not an export document: expected an object"},
      {R"({"version":1})", "Unknown export format: none"},
      {R"({"format":"TIDEWREN-EXPORT","version":1})", "Unknown export format: \"TIDEWREN-EXPORT\""},
      {R"({"format":"tidewren-export"})", "Unknown export version: none"},
      {R"({"format":"tidewren-export","version":"1"})", "Unknown export version: \"1\""},
      {R"({"format":"tidewren-export","version":1.5})", "Unknown export version: 1.5"},
      {R"({"format":"tidewren-export","version":2})", "Unknown export version: 2"},
      {Document(R"(,{"name":"no id"})"), "activities[1]: activity without an id"},
      {Document(R"(,{"id":"A1"})"), "activities[1]: activity ID \"A1\" appears twice"},
      {Document(R"(,{"id":"A2","subActivities":[{"id":"S1"},{"id":"S2"},{"id":"S1"}]})"),
       "activities[1].subActivities[2]: sub-activity ID \"S1\" appears twice"},
      {Document(R"(,{"id":"A2","subActivities":[{"id":"S1"},{"name":"no id"}]})"),
       "activities[1].subActivities[1]: sub-activity without an id"},
      {Document(R"(,{"id":"A2","subActivities":[{"id":""}]})"), "activities[1].subActivities[0]: sub-activity without an id"},
      {Document("", R"(,{"id":"G2","activityId":"A9"})"), "periods[0].goals[1]: activity \"A9\" is not in the document"},
      {Document("", R"(,{"id":"G1","activityId":"A1"})"), "periods[0].goals[1]: goal ID \"G1\" appears twice"},
      {Document("", R"(,{"activityId":"A1"})"), "periods[0].goals[1]: goal without an id"},
      {Document("", R"(,{"id":"G2","activityId":"A1","subGoals":[{"id":"X"},{"id":"X"}]})"),
       "periods[0].goals[1].subGoals[1]: sub-goal ID \"X\" appears twice"},
      {Document("", R"(,{"id":"G2","activityId":"A1","subGoals":[{"name":"x"}]})"),
       "periods[0].goals[1].subGoals[0]: sub-goal without an id"},
      {Document("", "", log + R"(9,"amount":1})"), ""},  // does not parse: the parser's own text
      {Document("", "", log + R"(,"amount":1,"goalId":"G7"})"), "periods[0].logs[2]: goal \"G7\" is not in the period"},
      {Document("", "", log + R"(,"subGoalId":"SG9"})"), "periods[0].logs[2]: sub-goal \"SG9\" is not in goal \"G1\""},
      {Document("", "", R"(,{"id":"L3","subActivityId":"S7","goalId":"G1"})"),
       "periods[0].logs[2]: sub-activity \"S7\" is not in activity \"A1\""},
      // A log naming another period's goal.
      {R"({"format":"tidewren-export","version":1,"activities":[{"id":"A1","subActivities":[{"id":"S1"}]}],
          "periods":[{"id":"P1","goals":[{"id":"G1","activityId":"A1"}]},
                     {"id":"P2","logs":[{"id":"L1","goalId":"G1","subActivityId":"S1"}]}]})",
       "periods[1].logs[0]: goal \"G1\" is not in the period"},
      {R"({"format":"tidewren-export","version":1,"periods":[{"id":"P1"},{"id":"P1"}]})",
       "periods[1]: period ID \"P1\" appears twice"},
      {R"({"format":"tidewren-export","version":1,"periods":[{"name":"x"}]})", "periods[0]: period without an id"},
      {R"({"format":"tidewren-export","version":1,"activities":{}})", ""},  // a type fault of the wire readers
      {R"({"format":"tidewren-export","version":1,"periods":[{"id":"P1","from":7}]})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    auto r = Prepare(c.document);
    ASSERT_FALSE(r.has_value());
    if (c.text.empty()) {
      EXPECT_EQ(twerrors::Wrap(r.error())->Code(), 400) << r.error().Text();
    } else {
      testing::ExpectTW(r, 400, c.text);
    }
  }
}

TEST(ImportChecks, GoodDocumentGetsFreshIDsRewrittenReferencesAndNewScores) {
  // A third log with L1's ID on another day: logs that shared an ID still do.
  auto r = Prepare(Document(R"(,{"id":"A2","name":"Other"})", "",
                            R"(,{"date":"2024-01-03T10:00:00Z","id":"L1","subActivityId":"S1","goalId":"G1","amount":1})"));
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  ASSERT_EQ(r->Activities.size(), 2u);
  ASSERT_EQ(r->Periods.size(), 1u);
  const models::Activity& run = r->Activities[0];
  EXPECT_NE(run.ID, "A1");
  EXPECT_NE(r->Activities[1].ID, "A2");
  EXPECT_EQ(run.UserID, "bob");
  EXPECT_EQ(run.Name, "Run");
  EXPECT_EQ((*run.SubActivities)[0].ID, "S1");  // sub-activities live inside their activity

  const models::Period& p = r->Periods[0];
  EXPECT_NE(p.ID, "P1");
  EXPECT_EQ(p.UserID, "bob");
  ASSERT_EQ(p.Goals->size(), 1u);
  const models::PeriodGoal& g = (*p.Goals)[0];
  EXPECT_NE(g.ID, "G1");
  EXPECT_EQ(g.ActivityID, run.ID);
  EXPECT_NE((*g.SubGoals)[0].ID, "SG1");
  const auto& logs = *p.Logs;
  ASSERT_EQ(logs.size(), 3u);
  std::set<std::string> ids;
  for (const models::PeriodLog& l : logs) {
    EXPECT_EQ(l.GoalID, g.ID);
    ids.insert(l.ID);
    EXPECT_NE(l.ID, "L1");
  }
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_EQ(logs[0].ID, logs[2].ID);
  EXPECT_EQ(logs[1].SubGoalID, (*g.SubGoals)[0].ID);
  EXPECT_EQ(logs[0].SubGoalID, "");
  // Scored anew: the document's score of the first log is ignored; the daily bonus goes to
  // the first log of the goal on each day.
  ASSERT_TRUE(logs[0].Score && logs[1].Score && logs[2].Score);
  EXPECT_EQ(logs[0].Score->Total, 5 * 2 + 4);
  EXPECT_EQ(logs[1].Score->DailyBonus, 0);
  EXPECT_EQ(logs[1].Score->Total, 1 * 3 * 2);
  EXPECT_EQ(logs[2].Score->Total, 1 * 2 + 4);
}

// Logs that shared an ID share the fresh one, each log without an ID gets one of its own, and
// re-scoring gives the daily bonus to the first log of the goal on each day by place.
TEST(ImportChecks, LogsWithoutAnIDGetTheirOwnAndTheBonusGoesByPlace) {
  // Another activity may use the same sub-activity IDs: they are its own.
  auto r = Prepare(Document(R"(,{"id":"A2","subActivities":[{"id":"S1"},{"id":"S2"}]})", "",
                            R"(,{"date":"2024-01-02T12:00:00Z","id":"L1","subActivityId":"S1","goalId":"G1","amount":1},
                               {"date":"2024-01-03T10:00:00Z","subActivityId":"S1","goalId":"G1","amount":1},
                               {"date":"2024-01-03T11:00:00Z","subActivityId":"S1","goalId":"G1","amount":1},
                               {"date":"2024-01-04T00:30:00+01:00","id":"","subActivityId":"S1","goalId":"G1","amount":1})"));
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  const auto& logs = *r->Periods[0].Logs;
  ASSERT_EQ(logs.size(), 6u);
  EXPECT_EQ(logs[0].ID, logs[2].ID);
  std::set<std::string> ids;
  for (const models::PeriodLog& l : logs) {
    EXPECT_FALSE(l.ID.empty());
    ids.insert(l.ID);
  }
  EXPECT_EQ(ids.size(), 5u);  // L1 twice, L2 and three logs of their own
  std::vector<std::int64_t> bonuses;
  for (const models::PeriodLog& l : logs) bonuses.push_back(l.Score->DailyBonus);
  // 00:30+01:00 on 4 January is 23:30 UTC on the 3rd.
  EXPECT_EQ(bonuses, (std::vector<std::int64_t>{4, 0, 0, 4, 0, 0}));
}

TEST(ImportChecks, EmptyDocumentImportsNothing) {
  auto r = Prepare(R"({"format":"tidewren-export","version":1,"activities":null})");
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_TRUE(r->Activities.empty());
  EXPECT_TRUE(r->Periods.empty());
}

// The document's lists may hold any number of elements; what bounds them is the memory their
// records take, past which reading stops with a 413.
TEST(ImportChecks, ListsAreBoundedByTheRecordsMemoryNotByTheirLength) {
  std::string many = R"({"format":"tidewren-export","version":1,"periods":[{"id":"P1","tags":[)";
  for (int i = 0; i <= 100000; ++i) many += i ? R"(,"")" : R"("")";
  many += "]}]}";
  auto v = json::ParseBody(many);
  ASSERT_TRUE(v);
  auto read = api::ReadExportDocument(*v, ImportQueue::kBudget);
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_EQ(read->Periods.at(0).Tags->size(), 100001u);

  const std::string doc = Document();
  auto small = json::ParseBody(doc);
  ASSERT_TRUE(small);
  auto refused = api::ReadExportDocument(*small, 1000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().TW()->Code(), 413);
  EXPECT_EQ(refused.error().TW()->Text(), "json: the records of a body take at most 1000 bytes of memory");
}

}  // namespace
}  // namespace tidewren::services
