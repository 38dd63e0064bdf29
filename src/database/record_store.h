// A database seen record by record, below the repositories: the stored bytes of each kind in
// key order, and writes that keep the driver's indexes as its repositories do. For tools that
// move whole stores (tidewren-admin), not for requests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "twerrors/twerrors.h"

namespace tidewren::database {

// The kinds of record a database holds. Sessions, activities, periods and tokens are listed by
// owner; periods are also listed by their goals' activities, tokens found by their hash. The
// account state (by user ID), the stamps of sessions and tokens (by their ID) and the invites
// (by the digest of their code) are plain keys and values.
enum class RecordKind {
  kUsers, kSessions, kActivities, kPeriods, kTokens, kAccounts, kSessionStamps, kTokenStamps, kInvites
};

// What the indexes of a store take from one record.
struct IndexKeys {
  std::string Owner;                        // the UserID, for kinds listed by user
  std::string Lookup;                       // kinds found by a unique key: that key
  std::vector<std::string> GoalActivities;  // periods: distinct goal activities, in goal order
};

// One record to write, with what its indexes need.
struct Record {
  std::string Key;
  std::string Value;
  IndexKeys Keys;
  std::int64_t OwnerRank = 0;  // its place in the source's lists by owner
};

// Thread contract: used by one thread.
class RecordStore {
 public:
  virtual ~RecordStore() = default;

  // Whether the store has the kind's bucket or table at all.
  virtual twerrors::Result<bool> Has(RecordKind kind) = 0;
  // How many records of the kind it holds.
  virtual twerrors::Result<std::uint64_t> Count(RecordKind kind) = 0;
  // Every record of the kind in key order (unsigned bytes), until `visit` fails.
  virtual twerrors::Status Scan(RecordKind kind,
                                const std::function<twerrors::Status(std::string_view key, std::string_view value)>& visit) = 0;
  // The IDs of the kind's records as its lists by owner hold them: owner by owner, each
  // owner's in list order. Empty for kinds without owners.
  virtual twerrors::Result<std::vector<std::string>> OwnerOrder(RecordKind kind) = 0;
  // Stores the records (their bytes as they are) with their goal-activity entries, and their
  // owner entries unless the driver makes those in IndexOwners.
  virtual twerrors::Status Write(RecordKind kind, const std::vector<Record>& batch) = 0;
  // Gives the kind's lists by owner their order, once every record of the kind is written:
  // `ranked` holds (ID, owner) in the order the lists are to hold them.
  virtual twerrors::Status IndexOwners(RecordKind kind, const std::vector<std::pair<std::string, std::string>>& ranked) = 0;
};

}  // namespace tidewren::database
