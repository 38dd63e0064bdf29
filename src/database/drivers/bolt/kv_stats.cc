// The store's own figures, read from LMDB without walking any data.
#include <lmdb.h>

#include "database/drivers/bolt/kv.h"
#include "database/drivers/bolt/kv_internal.h"

namespace tidewren::bolt::kv {

// Counts entries as this transaction sees them, including its own uncommitted writes.
Result<std::uint64_t> Bucket::Count() const {
  MDB_stat stat{};
  if (int rc = mdb_stat(tx_->txn_, dbi_, &stat)) return lmdbFault("stat", rc);
  return static_cast<std::uint64_t>(stat.ms_entries);
}

Result<Store::Space> Store::Usage() const {
  MDB_envinfo info{};
  MDB_stat stat{};
  if (int rc = mdb_env_info(env_, &info)) return lmdbFault("env info", rc);
  if (int rc = mdb_env_stat(env_, &stat)) return lmdbFault("env stat", rc);
  // `me_last_pgno` numbers the last used page from 0, so one more gives the number of pages: last
  // page 9 means 10.
  return Space{static_cast<std::uint64_t>(info.me_mapsize), static_cast<std::uint64_t>(stat.ms_psize),
               static_cast<std::uint64_t>(info.me_last_pgno) + 1};
}

}  // namespace tidewren::bolt::kv
