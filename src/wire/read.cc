/*
 * Turns a parsed JSON body into a model record by tables that pair a key with the reader of one
 * member. A Read overload starts a Reader on the body and calls the matching record reader, which
 * hands its table to Record; nested records and lists go through these same record readers with a
 * longer path. They share the one Reader, so its element budget and stopped state cover the whole
 * body. Among faults that don't end the read, the table's order decides which is reported.
 */
#include "wire/bind.h"
#include "wire/records.h"

namespace tidewren::wire {

namespace internal {

namespace {

// If both "id" and "value" have the wrong type, the fault names id even when value comes first in
// the body, so reordering rows changes which fault a client sees.
constexpr FieldOf<models::SubActivity> kSubActivityFields[] = {
    {"id", Into<&models::SubActivity::ID, String>},
    {"name", Into<&models::SubActivity::Name, String>},
    {"unitName", Into<&models::SubActivity::UnitName, String>},
    {"value", Into<&models::SubActivity::Value, Double>},
};

// In List<models::SubActivity, SubActivity> the first argument is the record type and the second
// the reader function of that name. A body with `[null]` gives a list of one empty record, not an
// empty list.
constexpr FieldOf<models::Activity> kActivityFields[] = {
    {"id", Into<&models::Activity::ID, String>},
    {"userId", Into<&models::Activity::UserID, String>},
    {"name", Into<&models::Activity::Name, String>},
    {"icon", Into<&models::Activity::Icon, String>},
    {"dailyBonus", Into<&models::Activity::DailyBonus, Int>},
    {"subActivities", Into<&models::Activity::SubActivities, List<models::SubActivity, SubActivity>>},
};

// The Optional keeps null apart from zero: null leaves subGoalMultiplier empty, while 0 is held as
// a value.
constexpr FieldOf<models::Score> kScoreFields[] = {
    {"activityScore", Into<&models::Score::ActivityScore, Double>},
    {"amount", Into<&models::Score::Amount, Int>},
    {"subGoalMultiplier", Into<&models::Score::SubGoalMultiplier, Optional<double, Double>>},
    {"dailyBonus", Into<&models::Score::DailyBonus, Int>},
    {"total", Into<&models::Score::Total, Int>},
};

constexpr FieldOf<models::PeriodSubGoal> kSubGoalFields[] = {
    {"id", Into<&models::PeriodSubGoal::ID, String>},
    {"name", Into<&models::PeriodSubGoal::Name, String>},
    {"multiplier", Into<&models::PeriodSubGoal::Multiplier, Double>},
};

// A fault below the second goal of a period reads "goals[1].subGoals[0].multiplier"; with the goal
// itself as the body it is "subGoals[0].multiplier".
constexpr FieldOf<models::PeriodGoal> kGoalFields[] = {
    {"id", Into<&models::PeriodGoal::ID, String>},
    {"activityId", Into<&models::PeriodGoal::ActivityID, String>},
    {"pointCount", Into<&models::PeriodGoal::PointCount, Int>},
    {"subGoals", Into<&models::PeriodGoal::SubGoals, List<models::PeriodSubGoal, PeriodSubGoal>>},
};

// A null score leaves the log without one, but `{}` gives it a score whose fields are all at their
// initial values.
constexpr FieldOf<models::PeriodLog> kLogFields[] = {
    {"date", Into<&models::PeriodLog::Date, Time>},
    {"id", Into<&models::PeriodLog::ID, String>},
    {"subActivityId", Into<&models::PeriodLog::SubActivityID, String>},
    {"goalId", Into<&models::PeriodLog::GoalID, String>},
    {"subGoalId", Into<&models::PeriodLog::SubGoalID, String>},
    {"description", Into<&models::PeriodLog::Description, String>},
    {"submitTime", Into<&models::PeriodLog::SubmitTime, Time>},
    {"amount", Into<&models::PeriodLog::Amount, Int>},
    {"score", Into<&models::PeriodLog::Score, Optional<models::Score, Score>>},
};

// ShouldReScore has no key: a period read from a body always starts with it false.
constexpr FieldOf<models::Period> kPeriodFields[] = {
    {"id", Into<&models::Period::ID, String>},
    {"userId", Into<&models::Period::UserID, String>},
    {"from", Into<&models::Period::From, Time>},
    {"to", Into<&models::Period::To, Time>},
    {"name", Into<&models::Period::Name, String>},
    {"tags", Into<&models::Period::Tags, List<std::string, String>>},
    {"goals", Into<&models::Period::Goals, List<models::PeriodGoal, PeriodGoal>>},
    {"logs", Into<&models::Period::Logs, List<models::PeriodLog, PeriodLog>>},
};

}  // namespace

twerrors::Status SubActivity(Reader& r, const Path& at, models::SubActivity& out) {
  return Record(r, at, out, "SubActivity", kSubActivityFields);
}
twerrors::Status Activity(Reader& r, const Path& at, models::Activity& out) {
  return Record(r, at, out, "Activity", kActivityFields);
}
twerrors::Status Score(Reader& r, const Path& at, models::Score& out) {
  return Record(r, at, out, "Score", kScoreFields);
}
twerrors::Status PeriodSubGoal(Reader& r, const Path& at, models::PeriodSubGoal& out) {
  return Record(r, at, out, "PeriodSubGoal", kSubGoalFields);
}
twerrors::Status PeriodGoal(Reader& r, const Path& at, models::PeriodGoal& out) {
  return Record(r, at, out, "PeriodGoal", kGoalFields);
}
twerrors::Status PeriodLog(Reader& r, const Path& at, models::PeriodLog& out) {
  return Record(r, at, out, "PeriodLog", kLogFields);
}
twerrors::Status Period(Reader& r, const Path& at, models::Period& out) {
  return Record(r, at, out, "Period", kPeriodFields);
}

}  // namespace internal

namespace {

// Reads a whole body with a record reader at its root.
template <class T>
twerrors::Status ReadBody(const json::Value& v, internal::ReadFn<T> read, T& out) {
  // The element budget starts full for each body and is then spent across its lists: 60000 tags
  // followed by 50000 logs pass the limit of 100000 and fail at logs.
  internal::Reader r(v);
  // The temporary root lives until the call returns, which nested paths rely on because they hold
  // pointers to their parents.
  return read(r, Path::Root(), out);
}

}  // namespace

twerrors::Status Read(const json::Value& v, models::Activity& out) { return ReadBody(v, internal::Activity, out); }
twerrors::Status Read(const json::Value& v, models::Period& out) { return ReadBody(v, internal::Period, out); }
twerrors::Status Read(const json::Value& v, models::SubActivity& out) {
  return ReadBody(v, internal::SubActivity, out);
}
twerrors::Status Read(const json::Value& v, models::PeriodGoal& out) { return ReadBody(v, internal::PeriodGoal, out); }
twerrors::Status Read(const json::Value& v, models::PeriodLog& out) { return ReadBody(v, internal::PeriodLog, out); }

}  // namespace tidewren::wire
