#include "wire/records.h"

#include "wire/internal/tally.h"

namespace tidewren::wire {

namespace {

// A list that was never set is written null; an empty one [].
template <class T>
void writeList(json::Writer& w, const std::optional<std::vector<T>>& list) {
  // The difference survives a round trip, since the list reader turns null into no list and []
  // into an empty one.
  if (!list) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const T& item : *list) {
    // Strings have no Write overload, so the branch must be chosen at compile time; with a plain
    // if, the call below would not compile for a list of tags.
    if constexpr (std::is_same_v<T, std::string>) {
      w.String(item);
    } else {
      Write(w, item);
    }
  }
  w.EndArray();
}

}  // namespace

void Write(json::Writer& w, const models::User& user) {
  w.BeginObject();
  w.Key("id");
  w.String(user.ID);
  w.Key("name");
  w.String(user.Name);
  w.EndObject();
}

void Write(json::Writer& w, const models::SubActivity& sub) {
  w.BeginObject();
  w.Key("id");
  w.String(sub.ID);
  w.Key("name");
  w.String(sub.Name);
  w.Key("unitName");
  w.String(sub.UnitName);
  w.Key("value");
  w.Double(sub.Value);
  w.EndObject();
}

void Write(json::Writer& w, const models::Activity& activity) {
  w.BeginObject();
  w.Key("id");
  w.String(activity.ID);
  w.Key("userId");
  w.String(activity.UserID);
  w.Key("name");
  w.String(activity.Name);
  w.Key("icon");
  w.String(activity.Icon);
  w.Key("dailyBonus");
  w.Int(activity.DailyBonus);
  w.Key("subActivities");
  writeList(w, activity.SubActivities);
  w.EndObject();
}

void Write(json::Writer& w, const models::Score& score) {
  w.BeginObject();
  w.Key("activityScore");
  w.Double(score.ActivityScore);
  w.Key("amount");
  w.Int(score.Amount);
  w.Key("subGoalMultiplier");
  // Tests whether a multiplier is held, not its value, so a multiplier of 0 is written as 0 and
  // not as null.
  if (score.SubGoalMultiplier) {
    w.Double(*score.SubGoalMultiplier);
  } else {
    w.Null();
  }
  w.Key("dailyBonus");
  w.Int(score.DailyBonus);
  w.Key("total");
  w.Int(score.Total);
  w.EndObject();
}

void Write(json::Writer& w, const models::PeriodSubGoal& sub_goal) {
  w.BeginObject();
  w.Key("id");
  w.String(sub_goal.ID);
  w.Key("name");
  w.String(sub_goal.Name);
  w.Key("multiplier");
  w.Double(sub_goal.Multiplier);
  w.EndObject();
}

void Write(json::Writer& w, const models::PeriodGoal& goal) {
  w.BeginObject();
  w.Key("id");
  w.String(goal.ID);
  w.Key("activityId");
  w.String(goal.ActivityID);
  w.Key("pointCount");
  w.Int(goal.PointCount);
  w.Key("subGoals");
  writeList(w, goal.SubGoals);
  w.EndObject();
}

void Write(json::Writer& w, const models::PeriodLog& log) {
  w.BeginObject();
  w.Key("date");
  w.Time(log.Date);
  w.Key("id");
  w.String(log.ID);
  w.Key("subActivityId");
  w.String(log.SubActivityID);
  w.Key("goalId");
  w.String(log.GoalID);
  w.Key("subGoalId");
  w.String(log.SubGoalID);
  w.Key("description");
  w.String(log.Description);
  w.Key("submitTime");
  w.Time(log.SubmitTime);
  w.Key("amount");
  w.Int(log.Amount);
  w.Key("score");
  // The key is already out, so the branch without a score must still write a value or the object
  // would be malformed.
  if (log.Score) {
    Write(w, *log.Score);
  } else {
    w.Null();
  }
  w.EndObject();
}

namespace {

// Opens the period's object and writes every key before "logs".
void beginPeriod(json::Writer& w, const models::Period& period) {
  w.BeginObject();
  w.Key("id");
  w.String(period.ID);
  w.Key("userId");
  w.String(period.UserID);
  w.Key("from");
  w.Time(period.From);
  w.Key("to");
  w.Time(period.To);
  w.Key("name");
  w.String(period.Name);
  w.Key("tags");
  writeList(w, period.Tags);
  w.Key("goals");
  writeList(w, period.Goals);
}

}  // namespace

void Write(json::Writer& w, const models::Period& period) {
  beginPeriod(w, period);
  w.Key("logs");
  writeList(w, period.Logs);
  w.EndObject();
}

void Write(json::Writer& w, const models::Period& period, const models::PeriodSummary& summary) {
  beginPeriod(w, period);
  w.Key("summary");
  w.BeginObject();
  internal::WriteTally(w, summary.Logs);
  w.Key("goals");
  w.BeginArray();
  for (const models::GoalSummary& g : summary.Goals) {
    w.BeginObject();
    w.Key("goalId");
    w.String(g.GoalID);
    internal::WriteTally(w, g.Logs);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  w.EndObject();
}

void Write(json::Writer& w, const models::Token& t) {
  w.BeginObject();
  w.Key("id");
  w.String(t.ID);
  w.Key("name");
  w.String(t.Name);
  w.Key("created");
  w.Time(t.Created);
  w.Key("expires");
  if (t.Expires) {
    w.Time(*t.Expires);
  } else {
    w.Null();
  }
  w.Key("lastUsed");
  // LastUsed is a plain time whose zero value stands for never used, unlike Expires, which is
  // empty when there is none. Without this test a token never used would show the zero time as a
  // real date.
  if (t.LastUsed.IsZero()) {
    w.Null();
  } else {
    w.Time(t.LastUsed);
  }
  w.EndObject();
}

}  // namespace tidewren::wire
