// The activity rules over the activity and period repositories.
#include "services/activity.h"

#include <algorithm>
#include <utility>

#include "services/owned.h"
#include "twerrors/try.h"

namespace tidewren::services {

namespace {

constexpr std::string_view kKind = "Activity";

twerrors::TWErrorRef inUse() { return twerrors::PreconditionFailed("You cannot delete an activity that's in use."); }

}  // namespace

twerrors::Result<std::vector<models::Activity>> ActivityService::List(const models::User& user) const {
  TW_ASSIGN(std::vector<models::Activity> activities, db_->Activities().ListUser(user));
  std::sort(activities.begin(), activities.end(), models::ActivitiesByName);
  return activities;
}

twerrors::Result<models::Activity> ActivityService::Get(const models::User& user, std::string_view id) const {
  return FindOwned(db_->Activities(), id, user.ID, kKind);
}

twerrors::Result<models::Activity> ActivityService::Create(const models::User& user, models::Activity activity,
                                                           const repositories::Receipt* receipt) const {
  activity.UserID = user.ID;
  activity.GenerateIDs();
  TW_TRY(db_->Activities().Insert(activity, receipt));
  return activity;
}

twerrors::Result<models::Activity> ActivityService::Update(const models::User& user, std::string_view id,
                                                           const std::vector<models::ActivityUpdate>& updates,
                                                           const repositories::Condition* condition,
                                                           const repositories::Receipt* receipt) const {
  TW_ASSIGN(const models::Activity activity, FindOwned(db_->Activities(), id, user.ID, kKind));
  return db_->Activities().Update(activity, updates, condition, receipt);
}

twerrors::Result<models::Activity> ActivityService::Remove(const models::User& user, std::string_view id,
                                                           const repositories::Condition* condition,
                                                           const repositories::Receipt* receipt) const {
  TW_ASSIGN(const models::Activity activity, FindOwned(db_->Activities(), id, user.ID, kKind));
  // A condition is answered before the rule (and checked again in the write).
  TW_TRY(repositories::CheckCondition(condition, activity));
  // The stored periods naming it (the lists skip an index entry whose record is gone); only
  // the owner's count: another user's goal may name any activity ID.
  TW_ASSIGN(const std::vector<models::Period> periods, db_->Periods().ListActivity(activity));
  if (std::any_of(periods.begin(), periods.end(), [&](const models::Period& p) { return p.UserID == user.ID; })) {
    return twerrors::Fail(inUse());
  }
  // The store checks again in the write that removes it, so that a goal added meanwhile
  // still keeps it.
  TW_TRY(db_->Activities().RemoveUnused(activity, condition, receipt));
  return activity;
}

}  // namespace tidewren::services
