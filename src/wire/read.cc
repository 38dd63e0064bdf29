#include "wire/bind.h"
#include "wire/records.h"

namespace tidewren::wire {

namespace internal {

namespace {

using json::Value;
using twerrors::Status;

Status subActivityFields(const Value& o, const Path& at, models::SubActivity& out) {
  if (auto st = Field(o, at, "id", out.ID, String); !st) return st;
  if (auto st = Field(o, at, "name", out.Name, String); !st) return st;
  if (auto st = Field(o, at, "unitName", out.UnitName, String); !st) return st;
  return Field(o, at, "value", out.Value, Double);
}

Status activityFields(const Value& o, const Path& at, models::Activity& out) {
  if (auto st = Field(o, at, "id", out.ID, String); !st) return st;
  if (auto st = Field(o, at, "userId", out.UserID, String); !st) return st;
  if (auto st = Field(o, at, "name", out.Name, String); !st) return st;
  if (auto st = Field(o, at, "icon", out.Icon, String); !st) return st;
  if (auto st = Field(o, at, "dailyBonus", out.DailyBonus, Int); !st) return st;
  return ListField(o, at, "subActivities", out.SubActivities, SubActivity);
}

Status scoreFields(const Value& o, const Path& at, models::Score& out) {
  if (auto st = Field(o, at, "activityScore", out.ActivityScore, Double); !st) return st;
  if (auto st = Field(o, at, "amount", out.Amount, Int); !st) return st;
  if (auto st = Optional(o, at, "subGoalMultiplier", out.SubGoalMultiplier, Double); !st) return st;
  if (auto st = Field(o, at, "dailyBonus", out.DailyBonus, Int); !st) return st;
  return Field(o, at, "total", out.Total, Int);
}

Status subGoalFields(const Value& o, const Path& at, models::PeriodSubGoal& out) {
  if (auto st = Field(o, at, "id", out.ID, String); !st) return st;
  if (auto st = Field(o, at, "name", out.Name, String); !st) return st;
  return Field(o, at, "multiplier", out.Multiplier, Double);
}

Status goalFields(const Value& o, const Path& at, models::PeriodGoal& out) {
  if (auto st = Field(o, at, "id", out.ID, String); !st) return st;
  if (auto st = Field(o, at, "activityId", out.ActivityID, String); !st) return st;
  if (auto st = Field(o, at, "pointCount", out.PointCount, Int); !st) return st;
  return ListField(o, at, "subGoals", out.SubGoals, PeriodSubGoal);
}

Status logFields(const Value& o, const Path& at, models::PeriodLog& out) {
  if (auto st = Field(o, at, "date", out.Date, Time); !st) return st;
  if (auto st = Field(o, at, "id", out.ID, String); !st) return st;
  if (auto st = Field(o, at, "subActivityId", out.SubActivityID, String); !st) return st;
  if (auto st = Field(o, at, "goalId", out.GoalID, String); !st) return st;
  if (auto st = Field(o, at, "subGoalId", out.SubGoalID, String); !st) return st;
  if (auto st = Field(o, at, "description", out.Description, String); !st) return st;
  if (auto st = Field(o, at, "submitTime", out.SubmitTime, Time); !st) return st;
  if (auto st = Field(o, at, "amount", out.Amount, Int); !st) return st;
  return Optional(o, at, "score", out.Score, Score);
}

// ShouldReScore has no key: a period read from a body always starts with it false.
Status periodFields(const Value& o, const Path& at, models::Period& out) {
  if (auto st = Field(o, at, "id", out.ID, String); !st) return st;
  if (auto st = Field(o, at, "userId", out.UserID, String); !st) return st;
  if (auto st = Field(o, at, "from", out.From, Time); !st) return st;
  if (auto st = Field(o, at, "to", out.To, Time); !st) return st;
  if (auto st = Field(o, at, "name", out.Name, String); !st) return st;
  if (auto st = ListField(o, at, "tags", out.Tags, String); !st) return st;
  if (auto st = ListField(o, at, "goals", out.Goals, PeriodGoal); !st) return st;
  return ListField(o, at, "logs", out.Logs, PeriodLog);
}

}  // namespace

Status SubActivity(const Value& v, const Path& at, models::SubActivity& out) {
  return Record(v, at, out, "SubActivity", subActivityFields);
}
Status Activity(const Value& v, const Path& at, models::Activity& out) {
  return Record(v, at, out, "Activity", activityFields);
}
Status Score(const Value& v, const Path& at, models::Score& out) { return Record(v, at, out, "Score", scoreFields); }
Status PeriodSubGoal(const Value& v, const Path& at, models::PeriodSubGoal& out) {
  return Record(v, at, out, "PeriodSubGoal", subGoalFields);
}
Status PeriodGoal(const Value& v, const Path& at, models::PeriodGoal& out) {
  return Record(v, at, out, "PeriodGoal", goalFields);
}
Status PeriodLog(const Value& v, const Path& at, models::PeriodLog& out) {
  return Record(v, at, out, "PeriodLog", logFields);
}
Status Period(const Value& v, const Path& at, models::Period& out) {
  return Record(v, at, out, "Period", periodFields);
}

}  // namespace internal

twerrors::Status Read(const json::Value& v, models::Activity& out) {
  return internal::Activity(v, Path::Root(), out);
}
twerrors::Status Read(const json::Value& v, models::Period& out) { return internal::Period(v, Path::Root(), out); }
twerrors::Status Read(const json::Value& v, models::SubActivity& out) {
  return internal::SubActivity(v, Path::Root(), out);
}
twerrors::Status Read(const json::Value& v, models::PeriodGoal& out) {
  return internal::PeriodGoal(v, Path::Root(), out);
}
twerrors::Status Read(const json::Value& v, models::PeriodLog& out) {
  return internal::PeriodLog(v, Path::Root(), out);
}

}  // namespace tidewren::wire
