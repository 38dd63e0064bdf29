// Making export records ready to import, and the reads and write of export and import.
#include "services/port.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "internal/generate/id.h"
#include "services/owned.h"
#include "services/scoring.h"
#include "twerrors/try.h"

namespace tidewren::services {

namespace {

using twerrors::Fail;
using twerrors::Result;
using twerrors::Status;

// A 400 naming where the fault lies.
std::unexpected<twerrors::Error> fault(const std::string& where, const std::string& what) {
  // Paths are built from zero-based indexes, as in "periods[0].goals[2].subGoals[1]: sub-goal
  // without an id".
  return Fail(twerrors::New(400, where + ": " + what));
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// The activities being imported, by their new IDs, as scoring reads them.
class importedReads final : public repositories::Reads {
 public:
  // Keeps pointers into `activities`, so the vector must outlive this object and must not be
  // resized. The keys are copied here, so the activities need their new IDs already.
  explicit importedReads(const std::vector<models::Activity>& activities) {
    for (const models::Activity& a : activities) byID_.emplace(a.ID, &a);
  }
  Result<models::Activity> FindActivity(std::string_view id) override {
    auto it = byID_.find(std::string(id));
    if (it == byID_.end()) return Fail(twerrors::NotFound("Activity"));
    return *it->second;
  }

 private:
  std::unordered_map<std::string, const models::Activity*> byID_;
};

// Checks that the activity's sub-activities each have an ID of their own (they keep it).
Status checkSubActivities(const models::Activity& a, const std::string& where) {
  if (!a.SubActivities) return {};
  std::unordered_set<std::string_view> seen;
  for (std::size_t s = 0; s < a.SubActivities->size(); ++s) {
    const std::string& id = (*a.SubActivities)[s].ID;
    const std::string at = where + ".subActivities[" + std::to_string(s) + "]";
    if (id.empty()) return fault(at, "sub-activity without an id");
    if (!seen.insert(id).second) return fault(at, "sub-activity ID " + quoted(id) + " appears twice");
  }
  return {};
}

// Checks the activities and gives each a fresh ID; `renamed` maps old IDs to the activities.
Status prepareActivities(std::vector<models::Activity>& activities, const models::User& user,
                         std::unordered_map<std::string, const models::Activity*>& renamed) {
  for (std::size_t i = 0; i < activities.size(); ++i) {
    models::Activity& a = activities[i];
    const std::string where = "activities[" + std::to_string(i) + "]";
    if (a.ID.empty()) return fault(where, "activity without an id");
    if (renamed.contains(a.ID)) return fault(where, "activity ID " + quoted(a.ID) + " appears twice");
    TW_TRY(checkSubActivities(a, where));
    renamed.emplace(a.ID, &a);
  }
  for (models::Activity& a : activities) {
    a.ID = generate::ID("A", 12);
    a.UserID = user.ID;
  }
  return {};
}

// Checks one period against the activities and rewrites its IDs and references.
Status preparePeriod(models::Period& p, const std::string& where, const models::User& user,
                     const std::unordered_map<std::string, const models::Activity*>& activities) {
  // Old goal ID -> the goal and its old sub-goal IDs -> new IDs.
  struct goalIDs {
    std::string fresh;
    const models::Activity* activity;
    std::string oldActivityID;
    std::unordered_map<std::string, std::string> subGoals;
  };
  std::unordered_map<std::string, goalIDs> goals;
  if (p.Goals) {
    for (std::size_t g = 0; g < p.Goals->size(); ++g) {
      models::PeriodGoal& goal = (*p.Goals)[g];
      const std::string at = where + ".goals[" + std::to_string(g) + "]";
      if (goal.ID.empty()) return fault(at, "goal without an id");
      if (goals.contains(goal.ID)) return fault(at, "goal ID " + quoted(goal.ID) + " appears twice");
      auto a = activities.find(goal.ActivityID);
      if (a == activities.end()) return fault(at, "activity " + quoted(goal.ActivityID) + " is not in the document");
      goalIDs ids{generate::ID("PG", 16), a->second, a->first, {}};
      if (goal.SubGoals) {
        for (std::size_t s = 0; s < goal.SubGoals->size(); ++s) {
          models::PeriodSubGoal& sub = (*goal.SubGoals)[s];
          const std::string subAt = at + ".subGoals[" + std::to_string(s) + "]";
          if (sub.ID.empty()) return fault(subAt, "sub-goal without an id");
          if (ids.subGoals.contains(sub.ID)) return fault(subAt, "sub-goal ID " + quoted(sub.ID) + " appears twice");
          const std::string fresh = generate::ID("PGS", 20);
          ids.subGoals.emplace(sub.ID, fresh);
          sub.ID = fresh;
        }
      }
      goal.ActivityID = a->second->ID;  // the activity's new ID
      const std::string old = goal.ID;
      goal.ID = ids.fresh;
      goals.emplace(old, std::move(ids));
    }
  }
  if (p.Logs) {
    std::unordered_map<std::string, std::string> logIDs;
    for (std::size_t l = 0; l < p.Logs->size(); ++l) {
      models::PeriodLog& log = (*p.Logs)[l];
      const std::string at = where + ".logs[" + std::to_string(l) + "]";
      auto g = goals.find(log.GoalID);
      if (g == goals.end()) return fault(at, "goal " + quoted(log.GoalID) + " is not in the period");
      if (!log.SubGoalID.empty()) {
        auto s = g->second.subGoals.find(log.SubGoalID);
        if (s == g->second.subGoals.end()) {
          return fault(at, "sub-goal " + quoted(log.SubGoalID) + " is not in goal " + quoted(log.GoalID));
        }
        log.SubGoalID = s->second;
      }
      if (!g->second.activity->SubActivity(log.SubActivityID)) {
        return fault(at, "sub-activity " + quoted(log.SubActivityID) + " is not in activity " +
                             quoted(g->second.oldActivityID));
      }
      log.GoalID = g->second.fresh;
      // Logs that shared an ID share the fresh one; a log without an ID gets one of its own.
      if (log.ID.empty()) {
        log.ID = generate::ID("PL", 16);
      } else {
        auto [id, added] = logIDs.try_emplace(log.ID);
        if (added) id->second = generate::ID("PL", 16);
        log.ID = id->second;
      }
    }
  }
  p.ID = generate::ID("P", 12);
  p.UserID = user.ID;
  p.ShouldReScore = false;
  return {};
}

}  // namespace

Result<ExportRecords> PrepareImport(ExportRecords records, const models::User& user) {
  std::unordered_map<std::string, const models::Activity*> activities;
  TW_TRY(prepareActivities(records.Activities, user, activities));
  std::unordered_set<std::string> periodIDs;
  for (std::size_t i = 0; i < records.Periods.size(); ++i) {
    models::Period& p = records.Periods[i];
    const std::string where = "periods[" + std::to_string(i) + "]";
    if (p.ID.empty()) return fault(where, "period without an id");
    if (!periodIDs.insert(p.ID).second) return fault(where, "period ID " + quoted(p.ID) + " appears twice");
    TW_TRY(preparePeriod(p, where, user, activities));
  }
  // Built once the activities have their new IDs, which the goals now refer to. Scoring thus reads
  // the imported activities from memory, before they are stored.
  importedReads reads(records.Activities);
  // A separate pass, so a broken reference in a later period is reported ahead of a scoring
  // failure in an earlier one.
  for (models::Period& p : records.Periods) {
    TW_TRY(ScoreEveryLog(p, reads));
  }
  return records;
}

Result<std::vector<models::Activity>> PortService::Activities(const models::User& user) const {
  return db_->Activities().ListUser(user);
}

Result<std::vector<std::string>> PortService::PeriodIDs(const models::User& user) const {
  return db_->Periods().ListUserIDs(user);
}

Result<models::Period> PortService::Period(const models::User& user, const std::string& id) const {
  return FindOwned(db_->Periods(), id, user.ID, "Period");
}

Result<ExportRecords> PortService::Import(const models::User& user, ExportRecords records,
                                          const repositories::Receipt* receipt) const {
  TW_ASSIGN(ExportRecords ready, PrepareImport(std::move(records), user));
  TW_TRY(db_->Imports().InsertAll(ready.Activities, ready.Periods, receipt));
  return ready;
}

}  // namespace tidewren::services
