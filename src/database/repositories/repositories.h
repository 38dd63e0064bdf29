// The four repositories behind which all data lives. Records cross by value.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctx/context.h"
#include "models/activity.h"
#include "models/period.h"
#include "models/user.h"
#include "twerrors/twerrors.h"

namespace tidewren::repositories {

using twerrors::Result;
using twerrors::Status;

class UserRepository {
 public:
  virtual ~UserRepository() = default;
  // 404 "User not found" when absent.
  virtual Result<models::User> FindID(const ctx::Context& c, std::string_view id) = 0;
  virtual Result<std::vector<models::User>> List(const ctx::Context& c) = 0;
  virtual Status Remove(const ctx::Context& c, const models::User& user) = 0;
  // Creates or replaces.
  virtual Status Save(const ctx::Context& c, const models::User& user) = 0;
  // Saves only when no user has the ID yet, in one write transaction; false when taken.
  virtual Result<bool> SaveIfAbsent(const ctx::Context& c, const models::User& user) = 0;
};

class UserSessionRepository {
 public:
  virtual ~UserSessionRepository() = default;
  // 404 "Session not found" when absent.
  virtual Result<models::UserSession> FindID(const ctx::Context& c, std::string_view id) = 0;
  virtual Result<std::vector<models::UserSession>> List(const ctx::Context& c) = 0;
  virtual Result<std::vector<models::UserSession>> ListUser(const ctx::Context& c, const models::User& user) = 0;
  virtual Status Remove(const ctx::Context& c, const models::UserSession& session) = 0;
  virtual Status RemoveUser(const ctx::Context& c, const models::User& user) = 0;
  // Creates or replaces.
  virtual Status Save(const ctx::Context& c, const models::UserSession& session) = 0;
  // Replaces the session only while it is still stored, in one write transaction; false when gone.
  virtual Result<bool> SaveIfPresent(const ctx::Context& c, const models::UserSession& session) = 0;

  // What one step of RemoveExpired did.
  struct SweepStep {
    std::size_t removed = 0;
    // The ID to start the next step after; none once a step has reached the last session.
    std::optional<std::string> next;
  };
  // One step of sweeping dead sessions: looks at up to `limit` (> 0) sessions in ID order after
  // `after` (from the first when empty) and removes, in one write transaction, those that are
  // not live at `now` and have not changed since they were looked at. A session that cannot be
  // decoded stays.
  virtual Result<SweepStep> RemoveExpired(const ctx::Context& c, const chrono::Time& now, std::string_view after,
                                          std::size_t limit) = 0;
};

class ActivityRepository {
 public:
  virtual ~ActivityRepository() = default;
  // 404 "Activity not found" when absent.
  virtual Result<models::Activity> FindID(const ctx::Context& c, std::string_view id) = 0;
  virtual Status Insert(const ctx::Context& c, const models::Activity& activity) = 0;
  virtual Result<std::vector<models::Activity>> List(const ctx::Context& c) = 0;
  // In the order the activities were first inserted for the user.
  virtual Result<std::vector<models::Activity>> ListUser(const ctx::Context& c, const models::User& user) = 0;
  virtual Status Remove(const ctx::Context& c, const models::Activity& activity) = 0;
  // Removes the activity in one write transaction unless a period of the activity's owner
  // has a goal for it: then 412 "You cannot delete an activity that's in use." and nothing changes.
  virtual Status RemoveUnused(const ctx::Context& c, const models::Activity& activity) = 0;
  // Applies the updates to the stored activity in one write transaction; writes only on change.
  virtual Result<models::Activity> Update(const ctx::Context& c, const models::Activity& activity,
                                          const std::vector<models::ActivityUpdate>& updates) = 0;
};

// Re-scores a period inside the transaction of an update: gives the period to store instead,
// or an error that aborts the whole update.
using Rescorer = std::function<Result<models::Period>(const models::Period&)>;

// Runs inside the transaction of an update on the stored period, before the updates apply: it
// may refuse (its error rolls everything back and is the update's) and may complete the
// updates, e.g. with the scores of the logs they add.
using Preparer = std::function<Status(const models::Period& stored, std::vector<models::PeriodUpdate>& updates)>;

// The common step of every driver's Update, inside its transaction: runs `prepare` (when
// given) on the stored period and a copy of the updates, then applies them to it in order;
// gives whether any changed it. The first error stops it.
inline Result<bool> ApplyPrepared(const Preparer& prepare, models::Period& stored,
                                  const std::vector<models::PeriodUpdate>& updates,
                                  const std::function<chrono::Time()>& clock = chrono::Time::Now) {
  std::vector<models::PeriodUpdate> completed;
  const std::vector<models::PeriodUpdate>* apply = &updates;
  if (prepare) {
    completed = updates;
    if (auto st = prepare(stored, completed); !st) return std::unexpected(st.error());
    apply = &completed;
  }
  bool changed = false;
  for (const models::PeriodUpdate& u : *apply) {
    auto r = stored.ApplyUpdate(u, clock());
    if (!r) return std::unexpected(r.error());
    changed = changed || *r;
  }
  return changed;
}

class PeriodRepository {
 public:
  virtual ~PeriodRepository() = default;
  // 404 "Period not found" when absent.
  virtual Result<models::Period> FindID(const ctx::Context& c, std::string_view id) = 0;
  // A cheap hint of how large the stored period is (bytes of its stored form), read without
  // decoding it; nullopt when absent or when the store cannot tell cheaply.
  virtual std::optional<std::size_t> StoredBytes(const ctx::Context&, std::string_view) { return std::nullopt; }
  // Creates or replaces, bringing both indexes in line.
  virtual Status Insert(const ctx::Context& c, const models::Period& period) = 0;
  virtual Result<std::vector<models::Period>> List(const ctx::Context& c) = 0;
  // Periods of any user with a goal for the activity, in index order.
  virtual Result<std::vector<models::Period>> ListActivity(const ctx::Context& c, const models::Activity& activity) = 0;
  virtual Result<std::vector<models::Period>> ListUser(const ctx::Context& c, const models::User& user) = 0;
  virtual Status Remove(const ctx::Context& c, const models::Period& period) = 0;
  // Applies the updates to the stored period in one write transaction; writes only on change.
  // `prepare`, when given, first sees the stored period and may refuse or complete the updates.
  // When the updates leave ShouldReScore set and `rescore` is given, the period it gives is
  // stored instead, in the same transaction; its error rolls everything back.
  virtual Result<models::Period> Update(const ctx::Context& c, const models::Period& period,
                                        const std::vector<models::PeriodUpdate>& updates,
                                        const Rescorer& rescore, const Preparer& prepare) = 0;
  Result<models::Period> Update(const ctx::Context& c, const models::Period& period,
                                const std::vector<models::PeriodUpdate>& updates, const Rescorer& rescore) {
    return Update(c, period, updates, rescore, Preparer());
  }
  Result<models::Period> Update(const ctx::Context& c, const models::Period& period,
                                const std::vector<models::PeriodUpdate>& updates) {
    return Update(c, period, updates, Rescorer(), Preparer());
  }
};

}  // namespace tidewren::repositories
