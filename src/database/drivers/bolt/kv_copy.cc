// Compacted copies of a store file, from a read snapshot.
#include <lmdb.h>

#include "database/drivers/bolt/kv.h"
#include "database/drivers/bolt/kv_internal.h"

namespace tidewren::bolt::kv {

Status Store::CopyTo(int fd) const {
  // LMDB's compacting copy walks the tree inside its own read transaction; it never takes
  // the writer's lock.
  if (int rc = mdb_env_copyfd2(env_, fd, MDB_CP_COMPACT)) return lmdbFault("copy", rc);
  return {};
}

Status CopyFileTo(const std::string& path, int fd) {
  MDB_env* env = nullptr;
  if (int rc = mdb_env_create(&env)) return lmdbFault("create environment", rc);
  // Read-only: the map size recorded in the file holds, and the reader table in the lock file
  // is shared with a process that may be serving the store.
  if (int rc = mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_RDONLY | MDB_NOTLS, 0600)) {
    mdb_env_close(env);
    return lmdbFault("open " + path, rc);
  }
  const int rc = mdb_env_copyfd2(env, fd, MDB_CP_COMPACT);
  mdb_env_close(env);
  if (rc != 0) return lmdbFault("copy " + path, rc);
  return {};
}

}  // namespace tidewren::bolt::kv
