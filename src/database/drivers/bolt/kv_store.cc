// Opening the store file, the two kinds of transaction and the per-thread read transactions.
#include <fcntl.h>
#include <lmdb.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <thread>
#include <unordered_map>

#include "database/drivers/bolt/kv.h"
#include "database/drivers/bolt/kv_internal.h"
#include "twerrors/try.h"

namespace tidewren::bolt::kv {

namespace {

constexpr unsigned kMaxDbs = 128;
constexpr unsigned kMaxReaders = 1024;
// Address space only; the file grows as used. ThreadSanitizer's memory layout has no room for
// a 1 TiB mapping, so its builds map less.
#if defined(__SANITIZE_THREAD__)
constexpr std::size_t kMapSize = std::size_t{16} << 30;
#else
constexpr std::size_t kMapSize = std::size_t{1} << 40;
#endif
// Where the map cannot be had (a limit on virtual memory, a profiler), smaller ones are tried.
constexpr std::size_t kMapSizes[] = {kMapSize, kMapSize >> 4, kMapSize >> 8};
constexpr auto kLockRetry = std::chrono::milliseconds(20);
// Free space below which an input/output error of a write is taken for a full disk.
constexpr std::uint64_t kFullDiskBytes = std::uint64_t{1} << 20;

// Every open store by its id, so that a thread ending can give back its read transaction
// to a store that still exists. Never destroyed: threads may end after static destruction.
struct Registry {
  std::mutex mu;
  std::unordered_map<std::uint64_t, Store*> stores;
  std::uint64_t nextId = 1;
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// One thread's cached read transactions, one per store it has read from.
struct ReaderSlot {
  std::uint64_t store;
  MDB_txn* txn;
  bool inUse;
};

struct ReaderCache {
  std::vector<ReaderSlot> slots;
  ~ReaderCache() {
    for (const ReaderSlot& s : slots) Store::releaseReader(s.store, s.txn);
  }
};

thread_local ReaderCache readerCache;

ReaderSlot* findSlot(std::uint64_t store) {
  for (ReaderSlot& s : readerCache.slots) {
    if (s.store == store) return &s;
  }
  return nullptr;
}

void dropSlot(std::uint64_t store) {
  auto& v = readerCache.slots;
  v.erase(std::remove_if(v.begin(), v.end(), [&](const ReaderSlot& s) { return s.store == store; }), v.end());
}

// Takes the exclusive lock on `fd`, retrying until `timeout` has passed.
Status lockFile(int fd, std::chrono::nanoseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return twerrors::Fault(std::string("flock: ") + std::strerror(errno));
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return twerrors::Fault("timeout");
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(kLockRetry, deadline - now));
  }
  return {};
}

}  // namespace

std::unexpected<twerrors::Error> lmdbFault(std::string_view what, int rc) {
  // The causes an operator must act on are named as such; the rest in LMDB's own words.
  std::string cause = rc == MDB_MAP_FULL ? "the store's map is full (MDB_MAP_FULL)"
                      : rc == ENOSPC     ? "no space left on device"
                                         : mdb_strerror(rc);
  return twerrors::Fault("lmdb: " + std::string(what) + ": " + cause);
}

std::unexpected<twerrors::Error> Store::writeFault(std::string_view what, int rc) const {
  // A disk that fills while pages are written back may report only EIO; its free space tells.
  if (rc == EIO) {
    int fd = -1;
    struct statvfs fs{};
    if (mdb_env_get_fd(env_, &fd) == 0 && ::fstatvfs(fd, &fs) == 0 &&
        static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize < kFullDiskBytes) {
      return twerrors::Fault("lmdb: " + std::string(what) + ": no space left on device (" + mdb_strerror(rc) + ")");
    }
  }
  return lmdbFault(what, rc);
}

bool validPath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  if (path.find('\0') != std::string_view::npos) return false;
  return path.find("//") == std::string_view::npos;
}

Status Store::openExisting(Tx& tx) {
  MDB_dbi main;
  if (int rc = mdb_dbi_open(tx.txn_, nullptr, 0, &main)) return lmdbFault("open main database", rc);
  std::vector<std::string> names;
  {
    MDB_cursor* c;
    if (int rc = mdb_cursor_open(tx.txn_, main, &c)) return lmdbFault("cursor", rc);
    MDB_val k, v;
    int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST);
    while (rc == 0) {
      names.emplace_back(static_cast<const char*>(k.mv_data), k.mv_size);
      rc = mdb_cursor_get(c, &k, &v, MDB_NEXT);
    }
    mdb_cursor_close(c);
    if (rc != MDB_NOTFOUND) return lmdbFault("cursor", rc);
  }
  for (std::string& name : names) {
    if (!validPath(name)) continue;  // not a name this layer makes
    TW_TRY(tx.lookup(std::move(name)));
  }
  return {};
}

Store::Store(MDB_env* env, int lockFd, std::uint64_t id) : env_(env), lockFd_(lockFd), id_(id) {
  auto empty = std::make_unique<const Tx::DbiMap>();
  known_.store(empty.get(), std::memory_order_release);
  maps_.push_back(std::move(empty));
}

Result<std::shared_ptr<Store>> Store::Open(const std::string& path, mode_t mode,
                                           std::chrono::nanoseconds lockTimeout, std::size_t mapSize) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return twerrors::Fault("open " + path + ": " + std::strerror(errno));
  if (auto st = lockFile(fd, lockTimeout); !st) {
    ::close(fd);
    return twerrors::Fail(st.error());
  }

  MDB_env* env = nullptr;
  int rc = 0;
  const std::vector<std::size_t> sizes =
      mapSize ? std::vector<std::size_t>{mapSize} : std::vector<std::size_t>(std::begin(kMapSizes), std::end(kMapSizes));
  for (std::size_t size : sizes) {
    env = nullptr;
    rc = mdb_env_create(&env);
    if (rc == 0) rc = mdb_env_set_maxdbs(env, kMaxDbs);
    if (rc == 0) rc = mdb_env_set_maxreaders(env, kMaxReaders);
    if (rc == 0) rc = mdb_env_set_mapsize(env, size);
    if (rc == 0) rc = mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_NOTLS, mode);
    if (rc == 0) break;
    if (env) mdb_env_close(env);
    env = nullptr;
    if (rc != ENOMEM && rc != EINVAL) break;  // only a map too large for this process is tried again
  }
  if (rc != 0) {
    ::close(fd);
    return lmdbFault("open " + path, rc);
  }

  std::uint64_t id;
  {
    std::lock_guard lock(registry().mu);
    id = registry().nextId++;
  }
  std::shared_ptr<Store> store(new Store(env, fd, id));
  {
    std::lock_guard lock(registry().mu);
    registry().stores[id] = store.get();
  }
  TW_TRY(store->Update([&](Tx& tx) { return store->openExisting(tx); }));
  return store;
}

Store::~Store() {
  {
    std::lock_guard lock(registry().mu);
    registry().stores.erase(id_);
  }
  {
    std::lock_guard lock(readersMu_);
    for (MDB_txn* txn : readers_) mdb_txn_abort(txn);
    readers_.clear();
  }
  dropSlot(id_);
  mdb_env_close(env_);
  ::close(lockFd_);
}

void Store::releaseReader(std::uint64_t storeId, MDB_txn* txn) {
  std::lock_guard lock(registry().mu);
  auto it = registry().stores.find(storeId);
  if (it == registry().stores.end()) return;  // the store closed and took its readers along
  Store* s = it->second;
  std::lock_guard rl(s->readersMu_);
  auto& v = s->readers_;
  auto pos = std::find(v.begin(), v.end(), txn);
  if (pos == v.end()) return;
  v.erase(pos);
  mdb_txn_abort(txn);
}

Result<MDB_txn*> Store::beginRead(bool& cached) {
  cached = false;
  if (ReaderSlot* slot = findSlot(id_)) {
    if (!slot->inUse) {
      if (mdb_txn_renew(slot->txn) == 0) {
        slot->inUse = true;
        cached = true;
        return slot->txn;
      }
      // A handle that cannot be renewed is given up and replaced below.
      MDB_txn* stale = slot->txn;
      dropSlot(id_);
      std::lock_guard lock(readersMu_);
      readers_.erase(std::remove(readers_.begin(), readers_.end(), stale), readers_.end());
      mdb_txn_abort(stale);
    } else {
      // A read nested in another read on this thread gets a transaction of its own.
      MDB_txn* txn = nullptr;
      if (int rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn)) return lmdbFault("begin read", rc);
      return txn;
    }
  }
  MDB_txn* txn = nullptr;
  if (int rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn)) return lmdbFault("begin read", rc);
  {
    std::lock_guard lock(readersMu_);
    readers_.push_back(txn);
  }
  readerCache.slots.push_back(ReaderSlot{id_, txn, true});
  cached = true;
  return txn;
}

void Store::endRead(MDB_txn* txn, bool cached) {
  if (!cached) {
    mdb_txn_abort(txn);
    return;
  }
  mdb_txn_reset(txn);
  if (ReaderSlot* slot = findSlot(id_)) slot->inUse = false;
}

Status Store::View(const std::function<Status(Tx&)>& fn) {
  // What a write reads, it reads through its own transaction, which it is given.
  if (currentWrite()) return twerrors::Fault("kv: read transaction inside a write transaction");
  // The handles are loaded before the snapshot begins: every bucket they name is in it.
  const Tx::DbiMap* known = known_.load(std::memory_order_acquire);
  bool cached = false;
  TW_ASSIGN(auto txn, beginRead(cached));
  struct End {
    Store* s;
    MDB_txn* txn;
    bool cached;
    ~End() { s->endRead(txn, cached); }
  } end{this, txn, cached};
  Tx tx(this, txn, false, known);
  return fn(tx);
}

void Store::publish(const Tx::ChangeMap& changes, bool committed) {
  if (changes.empty()) return;
  std::lock_guard lock(publishMu_);
  auto next = std::make_unique<Tx::DbiMap>(*known_.load(std::memory_order_acquire));
  for (const auto& [path, change] : changes) {
    // LMDB closes the handles an aborted transaction opened, and a dropped bucket's handle
    // is closed either way.
    if (committed && change.kind == Tx::Change::kOpened) {
      (*next)[path] = change.dbi;
    } else {
      next->erase(path);
    }
  }
  known_.store(next.get(), std::memory_order_release);
  maps_.push_back(std::move(next));
}

}  // namespace tidewren::bolt::kv
