// The JSON form of the model records: keys and order on the way out, binding on the way in.
#pragma once

#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "models/activity.h"
#include "models/days.h"
#include "models/period.h"
#include "models/summary.h"
#include "models/token.h"
#include "models/user.h"
#include "twerrors/twerrors.h"

namespace tidewren::wire {

// Writers: every key written, in declared order; null lists as null, empty lists as [].
void Write(json::Writer& w, const models::User& user);  // "id", "name" only
void Write(json::Writer& w, const models::SubActivity& sub);
void Write(json::Writer& w, const models::Activity& activity);
void Write(json::Writer& w, const models::Score& score);
void Write(json::Writer& w, const models::PeriodSubGoal& sub_goal);
void Write(json::Writer& w, const models::PeriodGoal& goal);
void Write(json::Writer& w, const models::PeriodLog& log);
void Write(json::Writer& w, const models::Period& period);  // ShouldReScore never written
// The period with "summary" ({"logCount","score","goals":[{"goalId","logCount","score"}]}) in
// place of "logs".
void Write(json::Writer& w, const models::Period& period, const models::PeriodSummary& summary);
// {"from","to","tz","days":[{"date","logCount","score","activities":[{"activityId","logCount",
// "score"}]}],"streaks":[{"activityId","current","longest","lastDay"}]}, dates as YYYY-MM-DD.
void Write(json::Writer& w, const models::DaysReport& report);
// "id", "name", "created", "expires", "lastUsed" (null: never); never its hash or secret.
void Write(json::Writer& w, const models::Token& token);

// Readers into a fresh record: unknown keys ignored, absent or null keys leave the field empty,
// a top-level null gives the empty record. 400 TWError on a type fault.
twerrors::Status Read(const json::Value& v, models::Activity& out);
twerrors::Status Read(const json::Value& v, models::Period& out);
twerrors::Status Read(const json::Value& v, models::SubActivity& out);
twerrors::Status Read(const json::Value& v, models::PeriodGoal& out);
twerrors::Status Read(const json::Value& v, models::PeriodLog& out);
twerrors::Status Read(const json::Value& v, models::ActivityUpdate& out);
twerrors::Status Read(const json::Value& v, models::PeriodUpdate& out);

// Update lists: a top-level null gives an empty list; a null element is a 400.
twerrors::Result<std::vector<models::ActivityUpdate>> ReadActivityUpdates(const json::Value& v);
twerrors::Result<std::vector<models::PeriodUpdate>> ReadPeriodUpdates(const json::Value& v);

}  // namespace tidewren::wire
