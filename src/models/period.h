// Periods with their tags, goals, sub-goals and scored logs, and the updates that change them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chrono/time.h"
#include "models/score.h"
#include "twerrors/twerrors.h"

namespace tidewren::models {

struct PeriodSubGoal {
  std::string ID;  // "PGS" + 17 when made by the system
  std::string Name;
  double Multiplier = 0;

  bool operator==(const PeriodSubGoal&) const = default;
};

struct PeriodGoal {
  std::string ID;  // "PG" + 14
  std::string ActivityID;
  std::int64_t PointCount = 0;
  std::optional<std::vector<PeriodSubGoal>> SubGoals;

  // The first sub-goal with that ID, as a pointer into the list, or null.
  PeriodSubGoal* SubGoal(std::string_view id);
  const PeriodSubGoal* SubGoal(std::string_view id) const;

  bool operator==(const PeriodGoal&) const = default;
};

struct PeriodLog {
  chrono::Time Date;
  std::string ID;  // "L" + 15 when added by an update, "PL" + 14 from GenerateIDs
  std::string SubActivityID;
  std::string GoalID;
  std::string SubGoalID;
  std::string Description;
  chrono::Time SubmitTime;
  std::int64_t Amount = 0;
  std::optional<models::Score> Score;  // null until scored

  bool operator==(const PeriodLog&) const = default;
};

// The goal ID a log may carry in an update that also adds a goal: it names that new goal.
inline constexpr std::string_view kNewGoalID = "NEW";

struct PeriodUpdate {
  std::optional<chrono::Time> SetFrom;
  std::optional<chrono::Time> SetTo;
  std::optional<std::string> SetName;
  std::optional<PeriodLog> AddLog;
  std::optional<std::string> RemoveLog;
  std::optional<PeriodGoal> AddGoal;
  std::optional<PeriodGoal> ReplaceGoal;
  std::optional<std::string> RemoveGoal;
  std::optional<std::string> AddTag;
  std::optional<std::string> RemoveTag;
};

struct Period {
  std::string ID;  // "P" + 11
  std::string UserID;
  chrono::Time From;
  chrono::Time To;
  std::string Name;
  bool ShouldReScore = false;  // transient: never stored, never in JSON
  std::optional<std::vector<std::string>> Tags;
  std::optional<std::vector<PeriodGoal>> Goals;
  std::optional<std::vector<PeriodLog>> Logs;

  // Fresh IDs for the period, each goal and its sub-goals, and each log (logs' GoalID/SubGoalID kept).
  void GenerateIDs();
  // The first goal with that ID, as a pointer into the list, or null.
  PeriodGoal* Goal(std::string_view id);
  const PeriodGoal* Goal(std::string_view id) const;
  // Applies one update in the fixed step order; gives whether it changed anything.
  // `now` becomes the SubmitTime of an added log.
  twerrors::Result<bool> ApplyUpdate(const PeriodUpdate& update, const chrono::Time& now);
  twerrors::Result<bool> ApplyUpdate(const PeriodUpdate& update) { return ApplyUpdate(update, chrono::Time::Now()); }
  // Applies `updates` in order, as ApplyUpdate one after another would, in time linear in the
  // period and the updates; `now` gives each added log's SubmitTime. Gives whether any changed
  // the period; on an error the period is left valid but unspecified.
  // `now` is called once for each update that holds an AddLog, in order, as that update starts.
  [[nodiscard]] twerrors::Result<bool> ApplyUpdates(std::span<const PeriodUpdate> updates,
                                                    const std::function<chrono::Time()>& now);
  // An independent copy whose three lists are always present.
  Period Copy() const;
  // Keeps the first occurrence of each tag, in order.
  void RemoveDuplicateTags();
  // Keeps only logs whose goal exists and whose sub-goal (if named) exists in that goal.
  void RemoveBrokenLogs();

  bool operator==(const Period&) const = default;
};

// The logs of a period kept apart from its other fields (as stored, say), under updates that
// only add and remove logs.
class LogEdits {
 public:
  virtual ~LogEdits() = default;
  // Adds the log at the end.
  virtual void Append(PeriodLog log) = 0;
  // Removes the first log with that ID; false when there is none.
  virtual bool RemoveFirst(std::string_view id) = 0;
};

// Whether each update only adds a log, removes one, both, or does nothing.
bool OnlyLogUpdates(std::span<const PeriodUpdate> updates);

// Applies such updates to the logs of the period whose other fields are `head`, as ApplyUpdates
// applies them to a whole period: the same IDs, times, checks and errors, in the same order.
[[nodiscard]] twerrors::Result<bool> ApplyLogUpdates(const Period& head, std::span<const PeriodUpdate> updates,
                                                     const std::function<chrono::Time()>& now, LogEdits& logs);

// Ordering by the From instant (for std::sort).
bool PeriodsByFrom(const Period& a, const Period& b);

}  // namespace tidewren::models
