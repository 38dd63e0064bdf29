// The repositories behind which all data lives. Records cross by value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <string>
#include <string_view>
#include <vector>

#include "models/account.h"
#include "models/invite.h"
#include "models/activity.h"
#include "models/idempotency.h"
#include "models/log_points.h"
#include "models/period.h"
#include "models/token.h"
#include "models/user.h"
#include "recordcodec/codec.h"
#include "recordcodec/stored_logs.h"
#include "twerrors/try.h"
#include "twerrors/twerrors.h"

namespace tidewren::repositories {

using twerrors::Result;
using twerrors::Status;

// What If-Match asks of the stored record a write changes: that its entity tag
// (models::EntityTag of its stored form) is one of `Tags`. Checked inside the write itself;
// otherwise 412 "The record has changed since it was read" and nothing changes.
struct Condition {
  std::vector<std::string> Tags;
};

// The entity tag of a record: models::EntityTag of its stored form.
template <class Record>
Result<std::string> RecordTag(const Record& record) {
  TW_ASSIGN(const std::string data, recordcodec::Encode(record));
  return models::EntityTag(data);
}

// 412 "The record has changed since it was read", unless `tag` (a record's RecordTag) meets
// `condition` (none: no condition).
inline Status CheckTag(const Condition* condition, std::string_view tag) {
  if (!condition) return {};
  for (const std::string& t : condition->Tags) {
    if (t == tag) return {};
  }
  return twerrors::Fail(twerrors::PreconditionFailed("The record has changed since it was read"));
}

// 412 "The record has changed since it was read", unless `record` as stored meets
// `condition` (none: no condition).
template <class Record>
Status CheckCondition(const Condition* condition, const Record& record) {
  if (!condition) return {};
  TW_ASSIGN(const std::string tag, RecordTag(record));
  return CheckTag(condition, tag);
}

// 409 "A request with this Idempotency-Key is still running; try again later": a write found
// its key stored (or being stored) by another request, and wrote nothing.
inline twerrors::TWErrorRef KeyInUse() {
  static const twerrors::TWErrorRef e =
      twerrors::New(409, "A request with this Idempotency-Key is still running; try again later");
  return e;
}

// An idempotency key to store in the same write as the change it answers, with the answer
// made before the commit from the record as the write leaves it (for a removal: as it was).
// A write may be prepared more than once: the answer of the last preparation is the one
// stored, and Made() gives it to the caller once the write is done.
class Receipt {
 public:
  models::IdempotencyKey Key;  // all but the answer, or with it for an answer known before
  std::size_t Keep = 1;        // the most keys the user holds, the new one counted; oldest go first
  // Whether this write counts the user's keys and removes those past Keep (a store may leave
  // the count to some of a user's writes only, when counting costs).
  bool Trim = true;
  std::function<Result<models::IdempotentAnswer>(const models::Activity&)> OfActivity;
  std::function<Result<models::IdempotentAnswer>(const models::Period&)> OfPeriod;
  // The answer of a change of a period's logs alone, from its record: the bytes OfPeriod gives.
  std::function<Result<models::IdempotentAnswer>(const recordcodec::StoredPeriod&)> OfStoredPeriod;

  // The key with the answer made from `record` (by OfActivity or OfPeriod, when set).
  template <class Record>
  Result<models::IdempotencyKey> For(const Record& record) const {
    models::IdempotencyKey key = Key;
    if constexpr (std::is_same_v<Record, models::Activity>) {
      if (OfActivity) {
        TW_ASSIGN(key.Answer, OfActivity(record));
      }
    } else if constexpr (std::is_same_v<Record, models::Period>) {
      if (OfPeriod) {
        TW_ASSIGN(key.Answer, OfPeriod(record));
      }
    } else if constexpr (std::is_same_v<Record, recordcodec::StoredPeriod>) {
      if (OfStoredPeriod) {
        TW_ASSIGN(key.Answer, OfStoredPeriod(record));
      }
    }
    made_ = key.Answer;
    return key;
  }
  // Sets an answer known before the write.
  void Answer(models::IdempotentAnswer answer) {
    Key.Answer = answer;
    made_ = std::move(answer);
  }
  // The answer of the last preparation.
  const std::optional<models::IdempotentAnswer>& Made() const { return made_; }

 private:
  mutable std::optional<models::IdempotentAnswer> made_;
};

// Idempotency keys: found by (user, key), made only beside the writes they answer (Receipt).
class IdempotencyRepository {
 public:
  virtual ~IdempotencyRepository() = default;
  // The user's key, live or not; none when absent.
  virtual Result<std::optional<models::IdempotencyKey>> Find(std::string_view user_id, std::string_view key) = 0;
  // What one step of RemoveExpired did, as for sessions.
  struct SweepStep {
    std::size_t removed = 0;
    std::optional<std::string> next;
  };
  // One step of sweeping: looks at up to `limit` (> 0) keys after `after` (from the first when
  // empty) and removes, in one write, those that expired at `now` (seconds since 1970).
  virtual Result<SweepStep> RemoveExpired(std::int64_t now, std::string_view after, std::size_t limit) = 0;
};

class UserRepository {
 public:
  virtual ~UserRepository() = default;
  // 404 "User not found" when absent.
  virtual Result<models::User> FindID(std::string_view id) = 0;
  virtual Result<std::vector<models::User>> List() = 0;
  virtual Status Remove(const models::User& user) = 0;
  // Creates or replaces.
  virtual Status Save(const models::User& user) = 0;
  // Saves only when no user has the ID yet, in one write transaction; false when taken.
  virtual Result<bool> SaveIfAbsent(const models::User& user) = 0;
};

class UserSessionRepository {
 public:
  virtual ~UserSessionRepository() = default;
  // 404 "Session not found" when absent.
  virtual Result<models::UserSession> FindID(std::string_view id) = 0;
  virtual Result<std::vector<models::UserSession>> List() = 0;
  virtual Result<std::vector<models::UserSession>> ListUser(const models::User& user) = 0;
  virtual Status Remove(const models::UserSession& session) = 0;
  virtual Status RemoveUser(const models::User& user) = 0;
  // Creates or replaces.
  virtual Status Save(const models::UserSession& session) = 0;
  // Stores a new session and removes its user's oldest sessions (first saved first) so that
  // at most `keep` remain, the new one counted (`keep` 0 counts as 1), in one write
  // transaction: concurrent logins of one user never leave more than `keep`. `epoch`: the
  // account epoch the session is made under (AccountState), kept beside it in the same write.
  virtual Status Create(const models::UserSession& session, std::size_t keep,
                        std::optional<models::Stamp> stamp = std::nullopt) = 0;
  // Replaces the session only while it is still stored, in one write transaction; false when gone.
  virtual Result<bool> SaveIfPresent(const models::UserSession& session) = 0;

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
  virtual Result<SweepStep> RemoveExpired(const chrono::Time& now, std::string_view after,
                                          std::size_t limit) = 0;
};

class ActivityRepository {
 public:
  virtual ~ActivityRepository() = default;
  // 404 "Activity not found" when absent.
  virtual Result<models::Activity> FindID(std::string_view id) = 0;
  // `receipt`: a key stored in the same write (none: none).
  virtual Status Insert(const models::Activity& activity, const Receipt* receipt = nullptr) = 0;
  virtual Result<std::vector<models::Activity>> List() = 0;
  // In the order the activities were first inserted for the user.
  virtual Result<std::vector<models::Activity>> ListUser(const models::User& user) = 0;
  virtual Status Remove(const models::Activity& activity) = 0;
  // Removes the activity in one write transaction unless a period of the activity's owner
  // has a goal for it: then 412 "You cannot delete an activity that's in use." and nothing changes.
  // `condition` and `receipt` are checked and stored in the same write (none: none).
  virtual Status RemoveUnused(const models::Activity& activity, const Condition* condition = nullptr,
                              const Receipt* receipt = nullptr) = 0;
  // Applies the updates to the stored activity in one write transaction; writes only on change
  // (and the key of `receipt`, which is stored also without one). `condition` as above.
  virtual Result<models::Activity> Update(const models::Activity& activity,
                                          const std::vector<models::ActivityUpdate>& updates,
                                          const Condition* condition = nullptr, const Receipt* receipt = nullptr) = 0;
};

// What a write's preparation reads besides its own record, from the same state of the store
// as that record: a read snapshot, or the write transaction itself. Valid only during the
// preparation it is given to.
class Reads {
 public:
  virtual ~Reads() = default;
  // 404 "Activity not found" when absent.
  virtual Result<models::Activity> FindActivity(std::string_view id) = 0;
};

// Makes the period to store out of the stored one, which it is given to change in place,
// reading other records only through `reads`. Gives whether it changed the period (when not,
// nothing is written), or an error, which leaves the store as it was and is the update's.
// It may run more than once, each time on a newer stored state: it depends on its arguments
// alone (fresh identifiers and the clock aside).
using PeriodChange = std::function<Result<bool>(models::Period& period, Reads& reads)>;

// The logs of a stored period under a change that only adds and removes logs (LogsChange).
class StoredLogEdits : public models::LogEdits {
 public:
  // Whether a log of the period as stored, of goal `goalID`, lies on the UTC day that starts at
  // `utcDay` (chrono::Time::UTCDayStart).
  virtual bool StoredOnDay(std::string_view goalID, std::int64_t utcDay) const = 0;
};

// A change of a stored period that only adds and removes logs: given the period without its
// logs (Logs absent) and its logs apart, it edits them and gives whether it changed anything,
// as a PeriodChange does; it may run more than once too.
using LogsChange = std::function<Result<bool>(const models::Period& head, StoredLogEdits& logs, Reads& reads)>;

// Applies `updates` to the period in list order (ApplyUpdate): the change of a plain update.
inline Result<bool> ApplyAll(models::Period& period, const std::vector<models::PeriodUpdate>& updates) {
  return period.ApplyUpdates(updates, chrono::Time::Now);
}

class PeriodRepository {
 public:
  virtual ~PeriodRepository() = default;
  // 404 "Period not found" when absent.
  virtual Result<models::Period> FindID(std::string_view id) = 0;
  // A cheap hint of how large the stored period is (bytes of its stored form), read without
  // decoding it; nullopt when absent or when the store cannot tell cheaply.
  virtual std::optional<std::size_t> StoredBytes(std::string_view) { return std::nullopt; }
  // Creates or replaces, bringing both indexes in line; `receipt` as for an activity.
  virtual Status Insert(const models::Period& period, const Receipt* receipt = nullptr) = 0;
  virtual Result<std::vector<models::Period>> List() = 0;
  // Periods of any user with a goal for the activity, in index order.
  virtual Result<std::vector<models::Period>> ListActivity(const models::Activity& activity) = 0;
  virtual Result<std::vector<models::Period>> ListUser(const models::User& user) = 0;
  // The IDs of ListUser, in its order, for reading the periods one at a time.
  virtual Result<std::vector<std::string>> ListUserIDs(const models::User& user) {
    TW_ASSIGN(auto periods, ListUser(user));
    std::vector<std::string> ids;
    ids.reserve(periods.size());
    for (models::Period& p : periods) ids.push_back(std::move(p.ID));
    return ids;
  }
  // What a day report reads of each period of ListUser, in its order, from one read.
  virtual Result<std::vector<models::PeriodPoints>> ListUserPoints(const models::User& user) {
    TW_ASSIGN(const std::vector<models::Period> periods, ListUser(user));
    std::vector<models::PeriodPoints> out;
    out.reserve(periods.size());
    for (const models::Period& p : periods) out.push_back(models::PointsOf(p));
    return out;
  }
  virtual Status Remove(const models::Period& period) = 0;
  // Removes the stored period `id` while it meets `condition`, with the key of `receipt`, in
  // one write; gives it as it was. 404 "Period not found" when absent.
  virtual Result<models::Period> RemoveChecked(std::string_view id, const Condition* condition,
                                               const Receipt* receipt) = 0;
  // Changes the stored period with `change` and stores the result, all or nothing, when it
  // reports a change; gives the period as it then stands (with the ShouldReScore the change
  // left), or as stored when nothing changed. 404 "Period not found" when absent. Concurrent
  // changes of one period each apply to the state the one before left: none is lost.
  // `condition` and `receipt` as for an activity's Update.
  virtual Result<models::Period> Update(std::string_view id, const PeriodChange& change,
                                        const Condition* condition = nullptr, const Receipt* receipt = nullptr) = 0;
  // As Update, for a change of the logs alone, on a store that keeps the other logs' stored
  // bytes as they are: gives the period's record as it then stands, or none when this store or
  // this stored record cannot be changed so (then Update is the way, and nothing was written).
  // `condition` and `receipt` as for Update (the receipt's answer by OfStoredPeriod).
  virtual Result<std::optional<recordcodec::StoredPeriod>> UpdateLogs(std::string_view, const LogsChange&,
                                                                       const Condition* = nullptr,
                                                                       const Receipt* = nullptr) {
    return std::nullopt;
  }
  // Applies the updates to the stored period (ApplyUpdate, in order); writes only on change.
  // The stored period is read as over the caller's copy: its ShouldReScore survives, and so
  // do its tags where the store holds none.
  Result<models::Period> Update(const models::Period& period,
                                const std::vector<models::PeriodUpdate>& updates) {
    return Update(period.ID, [&period, &updates](models::Period& p, Reads&) {
      p.ShouldReScore = period.ShouldReScore;
      if (!p.Tags) p.Tags = period.Tags;
      return ApplyAll(p, updates);
    });
  }
};

class TokenRepository {
 public:
  virtual ~TokenRepository() = default;
  // 404 "Token not found" when absent.
  virtual Result<models::Token> FindID(std::string_view id) = 0;
  // The token whose Hash is `hash`; 404 "Token not found" when none.
  virtual Result<models::Token> FindHash(std::string_view hash) = 0;
  // Every token, in ID order.
  virtual Result<std::vector<models::Token>> List() = 0;
  // The user's tokens, in the order they were first saved.
  virtual Result<std::vector<models::Token>> ListUser(const models::User& user) = 0;
  // Creates or replaces, keeping the lookup by hash and by user in line, in one write
  // transaction. 409 "Token already exists" when another token has the same Hash.
  virtual Status Save(const models::Token& token) = 0;
  // Save for a new token while its user holds fewer than `most` other tokens, the count and
  // the insert in one write transaction (concurrent creates never pass `most`); false, and
  // nothing written, when the user already holds `most`. `epoch`: as for a session's Create.
  virtual Result<bool> Create(const models::Token& token, std::size_t most,
                              std::optional<models::Stamp> stamp = std::nullopt) = 0;
  // Removes the token (nothing when absent).
  virtual Status Remove(const models::Token& token) = 0;
  // Sets LastUsed of the stored token to `when` while it is stored and its LastUsed is
  // before `when`, in one write transaction; false when nothing was written.
  virtual Result<bool> SaveLastUsed(std::string_view id, const chrono::Time& when) = 0;
};

// The two kinds of credential that carry an account epoch.
enum class Credential { kSession, kToken };

// What decides whether a credential is honoured: its account's state and the epoch it carries,
// read together.
struct Standing {
  std::optional<models::AccountState> state;  // none: the account has no state
  std::optional<models::Stamp> stamp;         // none: the credential carries none
};

// One change of an account, all or nothing in one write.
struct AccountChange {
  std::string UserID;
  std::optional<models::User> User;  // stored in place of the user's record (a new password)
  std::optional<bool> Disabled;      // the disabled flag set so
  // The epoch of the state made (as adopted) for an account that has none.
  std::uint64_t AdoptEpoch = 0;
  bool EndSessions = false;  // every session of the user ends...
  std::string KeepSession;   // ...but this one (empty: none)
  bool EndTokens = false;    // every token of the user ends
  // Made after the others end, under the account's epoch, at Created (seconds since 1970).
  std::optional<models::UserSession> NewSession;
  std::int64_t Created = 0;
};

// What a registration under an invite came to.
enum class Invited {
  kSaved,     // the user and its state saved, the invite gone
  kTaken,     // a user has the ID: nothing written
  kNoInvite,  // no unexpired invite of the digest: nothing written
};

// The state of accounts beside their User records, and the changes of a whole account.
class AccountRepository {
 public:
  virtual ~AccountRepository() = default;
  // The state of the account `user_id` and the epoch of its credential `id`, from one read.
  virtual Result<Standing> FindStanding(std::string_view user_id, Credential kind, std::string_view id) = 0;
  // The state of the account; none when it has none.
  virtual Result<std::optional<models::AccountState>> FindState(std::string_view user_id) = 0;
  // Saves the new user and its state only while no user has the ID, in one write; any state
  // left from an earlier account of the name is replaced. False when taken.
  virtual Result<bool> Register(const models::User& user, const models::AccountState& state) = 0;
  // Applies the change to the stored account, whose state it makes when there is none; gives
  // how many sessions ended (the kept one aside). 404 "User not found" without the user.
  virtual Result<std::size_t> Apply(const AccountChange& change) = 0;
  // Removes the user, its state, and every session, token, activity and period of theirs with
  // every index entry and epoch, in one write. False when there was no such user.
  virtual Result<bool> Remove(std::string_view user_id) = 0;

  // Stores the invite (one of the same digest is replaced).
  virtual Status SaveInvite(const models::Invite& invite) = 0;
  // Whether an invite of the digest `hash` is stored and usable at `now` (seconds since 1970).
  virtual Result<bool> InviteUsable(std::string_view hash, std::int64_t now) = 0;
  // Removes every invite no longer usable at `now`, in one write; gives how many. Invites are
  // made one at a time by an operator, so there are few.
  virtual Result<std::size_t> RemoveExpiredInvites(std::int64_t now) = 0;
  // Register, while an invite of `hash` is usable at `now`, and the invite's removal, in one
  // write.
  virtual Result<Invited> RegisterInvited(const models::User& user, const models::AccountState& state,
                                          std::string_view hash, std::int64_t now) = 0;
};

// Storing many new records at once.
class ImportRepository {
 public:
  virtual ~ImportRepository() = default;
  // Stores the activities, then the periods, each as its repository's Insert would (indexes
  // included), all or nothing: one write. The records carry IDs that no stored record has.
  // `receipt` (with its answer made) is stored in the same write.
  virtual Status InsertAll(const std::vector<models::Activity>& activities,
                           const std::vector<models::Period>& periods, const Receipt* receipt = nullptr) = 0;
};

}  // namespace tidewren::repositories
