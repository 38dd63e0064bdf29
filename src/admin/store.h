// A configured database seen record by record, below the repositories: the stored bytes of
// each kind in key order, and writes that keep the driver's indexes as its repositories do.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "admin/kinds.h"
#include "database/database.h"
#include "twerrors/twerrors.h"

namespace tidewren::admin {

using twerrors::Result;
using twerrors::Status;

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
  virtual Result<bool> Has(const Kind& kind) = 0;
  // How many records of the kind it holds.
  virtual Result<std::uint64_t> Count(const Kind& kind) = 0;
  // Every record of the kind in key order (unsigned bytes), until `visit` fails.
  virtual Status Scan(const Kind& kind, const std::function<Status(std::string_view key, std::string_view value)>& visit) = 0;
  // The IDs of the kind's records as its lists by owner hold them: owner by owner, each
  // owner's in list order. Empty for kinds without owners.
  virtual Result<std::vector<std::string>> OwnerOrder(const Kind& kind) = 0;
  // Stores the records (their bytes as they are) with their goal-activity entries, and their
  // owner entries unless the driver makes those in IndexOwners.
  virtual Status Write(const Kind& kind, const std::vector<Record>& batch) = 0;
  // Gives the kind's lists by owner their order, once every record of the kind is written:
  // `ranked` holds (ID, owner) in the order the lists are to hold them.
  virtual Status IndexOwners(const Kind& kind, const std::vector<std::pair<std::string, std::string>>& ranked) = 0;
};

// Opens the database of a configuration's section with its driver ("bolt"/"boltdb" or
// "postgres"), creating its buckets or schema where missing, as the service does.
Result<std::unique_ptr<RecordStore>> OpenStore(const database::Section& section);

}  // namespace tidewren::admin
