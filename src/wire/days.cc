// The JSON form of a day report.
#include "chrono/date.h"
#include "wire/internal/tally.h"
#include "wire/records.h"

namespace tidewren::wire {

void Write(json::Writer& w, const models::DaysReport& report) {
  w.BeginObject();
  w.Key("from");
  w.String(chrono::FormatDate(report.From));
  w.Key("to");
  w.String(chrono::FormatDate(report.To));
  w.Key("tz");
  w.String(report.TZ);
  w.Key("days");
  w.BeginArray();
  for (const models::Day& day : report.Days) {
    w.BeginObject();
    w.Key("date");
    w.String(chrono::FormatDate(day.Date));
    internal::WriteTally(w, day.Logs);
    w.Key("activities");
    w.BeginArray();
    for (const models::DayActivity& a : day.Activities) {
      w.BeginObject();
      w.Key("activityId");
      w.String(a.ActivityID);
      internal::WriteTally(w, a.Logs);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  w.Key("streaks");
  w.BeginArray();
  for (const models::Streak& s : report.Streaks) {
    w.BeginObject();
    w.Key("activityId");
    w.String(s.ActivityID);
    w.Key("current");
    w.Int(s.Current);
    w.Key("longest");
    w.Int(s.Longest);
    w.Key("lastDay");
    w.String(chrono::FormatDate(s.LastDay));
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

}  // namespace tidewren::wire
