#include <gtest/gtest.h>

#include <cmath>

#include "wire/bind.h"
#include "wire/records.h"

namespace tidewren::wire {
namespace {

// A body that does not parse fails the test but yields a default value, so the caller can go on
// without touching an empty result.
json::Value Parse(std::string_view body) {
  auto v = json::ParseBody(body);
  EXPECT_TRUE(v.has_value()) << body;
  return v ? *v : json::Value();
}

// Reads `body` into a fresh T; fails the test on a fault.
template <class T>
T ReadOK(std::string_view body) {
  // Value-initialized, so a field that the body does not set keeps its empty default and can be
  // compared with a default record.
  T out{};
  auto st = Read(Parse(body), out);
  EXPECT_TRUE(st.has_value()) << body << ": " << (st ? "" : st.error().Text());
  return out;
}

// The 400 text of a body that must not read as T.
template <class T>
std::string ReadFault(std::string_view body) {
  T out{};
  auto st = Read(Parse(body), out);
  // An unexpected success is recorded as a failure. There is no error to take a text from, so an
  // empty one is returned.
  if (st) {
    ADD_FAILURE() << "read: " << body;
    return "";
  }
  // The code is checked here for every caller, which leaves the tests to compare the text.
  EXPECT_EQ(st.error().TW()->Code(), 400) << body;
  return st.error().TW()->Text();
}

template <class T>
std::string Written(const T& record) {
  std::string out;
  json::Writer w(out);
  Write(w, record);
  return out;
}

TEST(ReadRecords, WrittenRecordsReadBackEqual) {
  models::Period p;
  p.ID = "P1";
  p.UserID = "bob";
  // The arguments are seconds since the epoch, nanoseconds and the offset in seconds. 1583020800
  // is midnight UTC on 1 March 2020, so two hours less with an offset of 7200 is midnight at
  // +02:00. The offset of -19800 below is -05:30.
  p.From = chrono::Time(1583020800 - 7200, 123, 7200);
  p.To = chrono::Time(1583020800, 0, -19800);
  p.Name = "n\xc3\xa9";
  // An empty list, which must come back as empty and not as null. The second goal below has a null
  // list for the opposite case.
  p.Tags = std::vector<std::string>{};
  p.Goals = std::vector<models::PeriodGoal>{{"PG1", "A1", -5, std::vector<models::PeriodSubGoal>{{"S", "x", 0.1}}},
                                            {"PG2", "A2", 0, std::nullopt}};
  models::PeriodLog log;
  log.Date = chrono::Time(1, 1, 60);
  log.ID = "L1";
  log.GoalID = "PG1";
  // The lowest int64 has no positive counterpart, so a reader that parsed the digits first and
  // negated them afterwards would overflow.
  log.Amount = INT64_MIN;
  log.Score = models::Score{1e-7, 3, std::nullopt, 1, 2};
  p.Logs = std::vector<models::PeriodLog>{log, models::PeriodLog{}};
  EXPECT_EQ(ReadOK<models::Period>(Written(p)), p);

  // The last value is the largest finite double, which reads back equal only if enough digits are
  // written.
  models::Activity a{"A1", "bob", "Run", "shoe", 7,
                     std::vector<models::SubActivity>{{"AS1", "km", "km", 1.7976931348623157e308}}};
  EXPECT_EQ(ReadOK<models::Activity>(Written(a)), a);
}

TEST(ReadRecords, BindsKeysExactlyFirstThenIgnoringCase) {
  // "name" wins although "NAME" comes first, because an exact match beats one that ignores case.
  // "ICON" has no exact rival and binds. The unknown "extra" is passed over.
  const auto a = ReadOK<models::Activity>(R"({"NAME":"upper","name":"exact","ICON":"i","DailyBonus":3,"extra":[1,{}]})");
  EXPECT_EQ(a.Name, "exact");
  EXPECT_EQ(a.Icon, "i");
  EXPECT_EQ(a.DailyBonus, 3);
  // With no exact match, the first key that matches without regard to case is taken.
  EXPECT_EQ(ReadOK<models::Activity>(R"({"Name":"first","NAME":"second"})").Name, "first");
}

TEST(ReadRecords, ARepeatedKeyBindsItsLastValueAtItsFirstPlace) {
  // A value that a later member replaces is never read: its type does not matter.
  const struct {
    const char* body;
    const char* name;
  } cases[] = {
      {R"({"name":5,"name":"last"})", "last"},
      {R"({"NAME":5,"name":"exact"})", "exact"},
      {R"({"name":"exact","NAME":5})", "exact"},
      {R"({"Name":[1],"NAME":5,"Name":"first folded, last value"})", "first folded, last value"},
      {R"({"n\u0061me":"decoded key"})", "decoded key"},
  };
  // In the fourth case the repeated "Name" keeps its first place and takes its last value, so it
  // stays ahead of "NAME" as the first inexact match. In the fifth the escape is decoded before
  // keys are compared.
  for (const auto& c : cases) EXPECT_EQ(ReadOK<models::Activity>(c.body).Name, c.name) << c.body;

  // The exact key "logs" takes its last value, the empty list. The bad amount in its first value
  // is never read, and "Logs" loses to the exact key.
  const auto p = ReadOK<models::Period>(R"({"logs":[{"amount":"x"}],"goals":[{}],"Logs":[{"amount":1}],"logs":[]})");
  ASSERT_TRUE(p.Logs.has_value());
  EXPECT_TRUE(p.Logs->empty());
  EXPECT_EQ(p.Goals->size(), 1u);
}

TEST(ReadRecords, UnknownKeysAreSkippedWhateverTheyHold) {
  // Numbers beyond the range of a double included, at any depth.
  const auto p = ReadOK<models::Period>(
      R"({"note":1e400,"name":"n","extra":[1,-1e999,{"deep":[2E+9999]}],"logs":[{"x":{"y":1e400},"amount":4}]})");
  EXPECT_EQ(p.Name, "n");
  ASSERT_EQ(p.Logs->size(), 1u);
  EXPECT_EQ((*p.Logs)[0].Amount, 4);
  // The same holds for unknown keys inside the updates of a list.
  auto updates = ReadPeriodUpdates(Parse(R"([{"setName":"a","note":1e400},{"removeTag":"t","n":[1e400]}])"));
  ASSERT_TRUE(updates.has_value());
  EXPECT_EQ(updates->size(), 2u);
}

TEST(ReadRecords, ANumberBeyondTheRangeOfADoubleInAValueReadIsTheFault) {
  // It outranks every other fault of the body, wherever it stands in a value that is read.
  const char* bodies[] = {
      R"({"logs":[{"amount":1e400}]})",
      R"({"name":1e400})",
      R"({"name":"x","NAME":1e400})",                      // a value replaced by another
      R"({"tags":[1,1e400]})",                             // past a fault in a list
      R"({"name":5,"goals":[{"subGoals":[{"multiplier":1e400}]}]})",
      R"({"goals":{"a":1e400}})",                          // in a value of the wrong type
      R"([1e400])",
  };
  // In the fifth body "name" has the wrong type and would be reported first by field order, but
  // the overflow deep inside "goals" takes precedence. In the third the overflowing value belongs
  // to a key that loses to the exact "name", and it is still reported.
  for (const char* body : bodies) {
    EXPECT_EQ(ReadFault<models::Period>(body), "invalid JSON: number overflow parsing '1e400'") << body;
  }
  // A null element is a fault of its own, but the overflow behind it is the one given.
  auto updates = ReadPeriodUpdates(Parse(R"([null,{"setName":1e400}])"));
  ASSERT_FALSE(updates.has_value());
  EXPECT_EQ(updates.error().TW()->Text(), "invalid JSON: number overflow parsing '1e400'");
}

// The order of keys in the body does not matter: "logs" comes first in the text, yet the fault in
// "name" or "goals" is given. Inside a list the lowest index comes first, so logs[0] is reported
// before logs[1], and "amount" before "total" within one score.
TEST(ReadRecords, TheFaultGivenIsThatOfTheFirstFieldInDeclaredOrder) {
  const struct {
    const char* body;
    const char* fault;
  } cases[] = {
      {R"({"logs":[{"amount":"x"}],"name":5})",
       R"(json: cannot unmarshal number into field "name" of type string)"},
      {R"({"logs":[{"amount":"x"},{"id":1}],"goals":[{},{"pointCount":"p"}]})",
       R"(json: cannot unmarshal string into field "goals[1].pointCount" of type int64)"},
      {R"({"logs":[{"score":{"total":"t","amount":1.5}},{"id":1}]})",
       R"(json: cannot unmarshal number with a fraction or exponent into field "logs[0].score.amount" of type int64)"},
      {R"({"tags":["a",1,2],"Tags":["fold", 3]})", R"(json: cannot unmarshal number into field "tags[1]" of type string)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadFault<models::Period>(c.body), c.fault) << c.body;
}

TEST(ReadRecords, NegativeZeroIsKeptInFloatFields) {
  const auto a = ReadOK<models::Activity>(R"({"dailyBonus":-0,"subActivities":[{"value":-0},{"value":-0e5}]})");
  // An integer has no negative zero, so the sign is dropped there.
  EXPECT_EQ(a.DailyBonus, 0);
  // The sign bit is tested because -0.0 compares equal to 0.0. An exponent makes no difference, as
  // the -0e5 below shows.
  EXPECT_TRUE(std::signbit((*a.SubActivities)[0].Value));
  EXPECT_TRUE(std::signbit((*a.SubActivities)[1].Value));
  const auto log = ReadOK<models::PeriodLog>(R"({"amount":-0,"score":{"activityScore":-0,"subGoalMultiplier":-0E-3}})");
  EXPECT_EQ(log.Amount, 0);
  EXPECT_TRUE(std::signbit(log.Score->ActivityScore));
  EXPECT_TRUE(std::signbit(*log.Score->SubGoalMultiplier));
  // And written back as -0.
  EXPECT_NE(Written(a).find(R"("value":-0})"), std::string::npos) << Written(a);
}

TEST(ReadRecords, NullAndAbsentLeaveFieldsEmptyAndListsNull) {
  EXPECT_EQ(ReadOK<models::Activity>("null"), models::Activity{});
  EXPECT_EQ(ReadOK<models::Activity>("{}"), models::Activity{});
  EXPECT_EQ(ReadOK<models::Activity>(R"({"id":null,"dailyBonus":null,"subActivities":null})"), models::Activity{});

  // An empty list is present with no elements, unlike the null above, which leaves the field
  // without a list.
  const auto empty = ReadOK<models::Activity>(R"({"subActivities":[]})");
  ASSERT_TRUE(empty.SubActivities.has_value());
  EXPECT_TRUE(empty.SubActivities->empty());

  // A null inside a list keeps its place as an empty element: "b" stays third, and the first goal
  // equals a default one.
  const auto p = ReadOK<models::Period>(R"({"tags":["a",null,"b"],"goals":[null,{"id":"G"}],"logs":[{"score":null}],)"
                                        R"("from":null,"shouldReScore":true,"ShouldReScore":true})");
  EXPECT_EQ(p.Tags, (std::vector<std::string>{"a", "", "b"}));
  ASSERT_EQ(p.Goals->size(), 2u);
  EXPECT_EQ((*p.Goals)[0], models::PeriodGoal{});
  EXPECT_EQ((*p.Goals)[1].ID, "G");
  EXPECT_FALSE((*p.Logs)[0].Score.has_value());
  EXPECT_TRUE(p.From.IsZero());
  // The body sets this key to true in two spellings and the field stays false, so it can't be set
  // from a body.
  EXPECT_FALSE(p.ShouldReScore);

  // An empty score object is present while its multiplier is not, so the two levels of absence
  // stay distinct.
  const auto s = ReadOK<models::PeriodLog>(R"({"score":{"subGoalMultiplier":null}})");
  ASSERT_TRUE(s.Score.has_value());
  EXPECT_FALSE(s.Score->SubGoalMultiplier.has_value());
  EXPECT_EQ(ReadOK<models::PeriodLog>(R"({"score":{"subGoalMultiplier":1}})").Score->SubGoalMultiplier, 1.0);
}

TEST(ReadRecords, TimesKeepTheGivenOffset) {
  const auto p = ReadOK<models::Period>(R"({"from":"2020-03-01T00:00:00+02:00","to":"2020-03-01T00:00:00.5Z"})");
  // Midnight at +02:00 is two hours before midnight UTC, hence the subtraction. The offset is kept
  // next to the instant and not folded into it.
  EXPECT_EQ(p.From, chrono::Time(1583020800 - 7200, 0, 7200));
  // Half a second becomes 500,000,000 nanoseconds, and "Z" is an offset of 0.
  EXPECT_EQ(p.To, chrono::Time(1583020800, 500'000'000, 0));
}

// Paths join field names with dots and give list positions from zero, as in
// goals[1].subGoals[0].multiplier. 9223372036854775808 is one more than the largest int64. 1e3 is
// a whole number, but it is refused for being written with an exponent.
TEST(ReadRecords, TypeFaultsNameTheFieldPath) {
  const struct {
    const char* body;
    const char* fault_part;
  } cases[] = {
      {R"([])", "cannot unmarshal array into a value of type Period"},
      {R"("x")", "cannot unmarshal string into a value of type Period"},
      {R"({"name":5})", R"(field "name" of type string)"},
      {R"({"tags":"a"})", R"(field "tags" of type array)"},
      {R"({"tags":["a",1]})", R"(field "tags[1]" of type string)"},
      {R"({"goals":[{"pointCount":1.5}]})", R"(field "goals[0].pointCount")"},
      {R"({"goals":[{},{"subGoals":[{"multiplier":"2"}]}]})", R"(field "goals[1].subGoals[0].multiplier")"},
      {R"({"logs":[{},{"score":{"amount":"x"}}]})", R"(field "logs[1].score.amount" of type int64)"},
      {R"({"logs":[{"amount":9223372036854775808}]})", "out of range"},
      {R"({"logs":[{"amount":1e3}]})", "fraction or exponent"},
      {R"({"logs":[{"score":[]}]})", R"(field "logs[0].score" of type Score)"},
      {R"({"logs":[7]})", R"(field "logs[0]" of type PeriodLog)"},
      {R"({"from":"2020-03-01"})", R"(field "from" as a time)"},
      {R"({"to":1583020800})", R"(field "to")"},
  };
  for (const auto& c : cases) {
    const std::string text = ReadFault<models::Period>(c.body);
    // Matches a part of the text, so each row states just what it is about.
    EXPECT_NE(text.find(c.fault_part), std::string::npos) << c.body << ": " << text;
  }
  EXPECT_NE(ReadFault<models::Activity>(R"({"subActivities":[{"value":"1"}]})").find("subActivities[0].value"),
            std::string::npos);
}

TEST(ReadUpdates, AbsentOrNullKeysLeaveOperationsOut) {
  const auto u = ReadOK<models::ActivityUpdate>(
      R"({"addSub":{"id":"x","name":"n"},"editSub":null,"removeSub":"AS1","SETNAME":"","setDailyBonus":-2})");
  ASSERT_TRUE(u.AddSub.has_value());
  EXPECT_EQ(u.AddSub->Name, "n");
  EXPECT_FALSE(u.EditSub.has_value());
  EXPECT_EQ(u.RemoveSub, "AS1");
  // An empty string is a value and so sets the name to "". Leaving the operation out takes null or
  // no key, as for the icon below. The key "SETNAME" also shows that operations match without
  // regard to case.
  EXPECT_EQ(u.SetName, "");
  EXPECT_FALSE(u.SetIcon.has_value());
  EXPECT_EQ(u.SetDailyBonus, -2);
  EXPECT_NE(ReadFault<models::ActivityUpdate>(R"({"setDailyBonus":1.5})").find("setDailyBonus"), std::string::npos);

  const auto p = ReadOK<models::PeriodUpdate>(
      R"({"setFrom":"2020-03-01T00:00:00+02:00","setTo":null,"setName":"n","addLog":{"goalId":"G","amount":3},)"
      R"("removeLog":"L","addGoal":{"activityId":"A","subGoals":[]},"replaceGoal":{"id":"G"},"removeGoal":"G2",)"
      R"("addTag":"t","removeTag":"u"})");
  EXPECT_EQ(p.SetFrom, chrono::Time(1583020800 - 7200, 0, 7200));
  EXPECT_FALSE(p.SetTo.has_value());
  EXPECT_EQ(p.SetName, "n");
  ASSERT_TRUE(p.AddLog.has_value());
  EXPECT_EQ(p.AddLog->Amount, 3);
  EXPECT_EQ(p.RemoveLog, "L");
  // The added goal gave an empty list of sub-goals and the replacing goal gave none, and the two
  // must remain distinguishable.
  EXPECT_TRUE(p.AddGoal->SubGoals.has_value());
  EXPECT_EQ(p.ReplaceGoal->ID, "G");
  EXPECT_FALSE(p.ReplaceGoal->SubGoals.has_value());
  EXPECT_EQ(p.RemoveGoal, "G2");
  EXPECT_EQ(p.AddTag, "t");
  EXPECT_EQ(p.RemoveTag, "u");

  const auto none = ReadOK<models::PeriodUpdate>("{}");
  EXPECT_FALSE(none.SetFrom || none.SetTo || none.SetName || none.AddLog || none.RemoveLog || none.AddGoal ||
               none.ReplaceGoal || none.RemoveGoal || none.AddTag || none.RemoveTag);
}

TEST(ReadUpdateLists, AtMostAThousandUpdatesPerList) {
  // list(2) gives [{"addTag":"t0"},{"addTag":"t1"}].
  auto list = [](int n) {
    std::string body = "[";
    for (int i = 0; i < n; ++i) body += std::string(i ? "," : "") + R"({"addTag":"t)" + std::to_string(i) + "\"}";
    return body + "]";
  };
  const std::string thousand = list(1000);
  auto most = ReadPeriodUpdates(Parse(thousand));
  ASSERT_TRUE(most.has_value());
  EXPECT_EQ(most->size(), 1000u);
  // Refused before any update is read: a fault in one does not change the answer.
  const std::string longer = "[null," + list(1000).substr(1);
  for (const auto& got : {ReadPeriodUpdates(Parse(longer)).error(), ReadActivityUpdates(Parse(longer)).error()}) {
    EXPECT_EQ(got.TW()->Code(), 400);
    EXPECT_EQ(got.TW()->Text(), "json: a list of updates holds at most 1000 updates");
  }
}

TEST(ReadUpdateLists, NullIsEmptyAndANullElementIsRefused) {
  auto empty = ReadPeriodUpdates(Parse("null"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(ReadActivityUpdates(Parse("[]"))->empty());

  auto two = ReadActivityUpdates(Parse(R"([{"setName":"a"},{"removeSub":"b"}])"));
  ASSERT_TRUE(two.has_value());
  // A fatal check, since the lines after it index both elements.
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].SetName, "a");
  EXPECT_EQ((*two)[1].RemoveSub, "b");

  const struct {
    const char* body;
    const char* fault_part;
  } bad[] = {
      {R"({"setName":"a"})", "cannot unmarshal object into a value of type list of PeriodUpdate"},
      {R"([{}, null])", "update [1] of the list is null"},
      {R"(["x"])", R"(element [0] of type PeriodUpdate)"},
      {R"([{},{"addLog":{"amount":"3"}}])", R"(field "[1].addLog.amount" of type int64)"},
  };
  // Here a path begins with the position in the list, as in "[1].addLog.amount". An empty object
  // is accepted as an update, so the second case fails at its null, in position 1.
  for (const auto& c : bad) {
    auto got = ReadPeriodUpdates(Parse(c.body));
    ASSERT_FALSE(got.has_value()) << c.body;
    EXPECT_EQ(got.error().TW()->Code(), 400);
    EXPECT_NE(got.error().TW()->Text().find(c.fault_part), std::string::npos) << got.error().TW()->Text();
  }
  EXPECT_FALSE(ReadActivityUpdates(Parse("[null]")).has_value());
}

}  // namespace
}  // namespace tidewren::wire

namespace tidewren::wire {
namespace {

// All the lists of one body together hold at most kMaxListElements elements, nested ones
// included: past that, reading stops with a 400 before the records grow.
TEST(ReadRecords, ABodyHoldsABoundedNumberOfListElements) {
  // body(2, 1, 1) gives {"tags":["",""],"goals":[{},{"subGoals":[{}]}]}. A non-zero `subGoals`
  // adds one goal beyond the number asked for.
  auto body = [](std::size_t tags, std::size_t goals, std::size_t subGoals) {
    std::string b = R"({"tags":[)";
    for (std::size_t i = 0; i < tags; ++i) b += i ? R"(,"")" : R"("")";
    b += R"(],"goals":[)";
    for (std::size_t i = 0; i < goals; ++i) b += i ? ",{}" : "{}";
    if (subGoals) {
      b += goals ? "," : "";
      b += R"({"subGoals":[)";
      for (std::size_t i = 0; i < subGoals; ++i) b += i ? ",{}" : "{}";
      b += "]}";
    }
    return b + "]}";
  };
  const std::string limit = "json: a body holds at most 100000 list elements in all";
  // 60,000 tags and 40,000 goals come to exactly 100,000, which is still accepted. One more tag is
  // refused, although neither list reaches the limit by itself.
  const models::Period read = ReadOK<models::Period>(body(60000, 40000, 0));
  EXPECT_EQ(read.Tags->size() + read.Goals->size(), internal::kMaxListElements);
  EXPECT_EQ(ReadFault<models::Period>(body(60001, 40000, 0)), limit);
  // The goal holding the sub-goals counts, and so does each sub-goal.
  EXPECT_EQ(ReadOK<models::Period>(body(0, 0, internal::kMaxListElements - 1)).Goals->front().SubGoals->size(),
            internal::kMaxListElements - 1);
  // 100,000 sub-goals and the goal that holds them make 100,001. The accepted body above has
  // 99,999 and that one goal.
  EXPECT_EQ(ReadFault<models::Period>(body(0, 0, internal::kMaxListElements)), limit);
}

// A reading bounded by memory instead takes any number of elements, and stops with a 413 once
// the records' lists and their longer texts would pass the memory given.
TEST(ReadRecords, AReadingBoundedByMemoryCountsElementsAndTexts) {
  auto read = [](const std::string& text, std::size_t memory) {
    auto v = json::ParseBody(text);
    EXPECT_TRUE(v) << v.error().Text();
    internal::Reader r(*v, internal::ReadLimits{.elements = SIZE_MAX, .memory = memory});
    models::Period out;
    auto status = internal::Period(r, Path::Root(), out);
    return std::make_pair(std::move(status), std::move(out));
  };
  auto tags = [](std::size_t n, const std::string& tag) {
    std::string b = R"({"tags":[)";
    for (std::size_t i = 0; i < n; ++i) b += (i ? ",\"" : "\"") + tag + "\"";
    return b + "]}";
  };
  constexpr std::size_t kMany = internal::kMaxListElements + 1;
  const auto many = read(tags(kMany, ""), SIZE_MAX);
  ASSERT_TRUE(many.first) << many.first.error().Text();
  EXPECT_EQ(many.second.Tags->size(), kMany);

  const std::size_t list = 10 * sizeof(std::string);
  EXPECT_TRUE(read(tags(10, "short"), list).first);  // short texts live in the list
  const auto over = read(tags(11, "short"), list);
  ASSERT_FALSE(over.first);
  EXPECT_EQ(over.first.error().TW()->Code(), 413);
  EXPECT_EQ(over.first.error().TW()->Text(), "json: the records of a body take at most " + std::to_string(list) + " bytes of memory");
  const std::string longer(100, 'x');
  EXPECT_FALSE(read(tags(10, longer), list + 900).first);  // ten texts of 101 bytes each pass it
  EXPECT_TRUE(read(tags(10, longer), list + 1010).first);
}

}  // namespace
}  // namespace tidewren::wire
