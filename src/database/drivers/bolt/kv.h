// A small RAII layer over LMDB: one store file, transactions, nested buckets, cursors.
//
// Every bucket is one LMDB named database, named by its path from the root joined with
// "/" ("User", "_idx/Period/UserID/map"). A bucket exists exactly when its named database
// does. Nothing outside this file touches LMDB.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "metrics/instruments.h"
#include "twerrors/twerrors.h"

struct MDB_env;
struct MDB_txn;
struct MDB_cursor;

namespace tidewren::bolt::kv {

using twerrors::Result;
using twerrors::Status;

// LMDB's limit on key length; longer keys find nothing and cannot be written.
inline constexpr std::size_t kMaxKeySize = 511;

class Store;
class Tx;
class Cursor;

// One key and its value; both point into the store and die with the transaction.
struct Entry {
  std::string_view Key;
  std::string_view Value;
};

// A bucket bound to one transaction. Cheap to copy; valid only inside that transaction.
class Bucket {
 public:
  const std::string& Path() const { return path_; }

  // Nested buckets.
  Result<std::optional<Bucket>> Nested(std::string_view name) const;
  Result<Bucket> CreateNestedIfMissing(std::string_view name) const;
  // Fails when the nested bucket exists.
  Result<Bucket> CreateNested(std::string_view name) const;
  // Drops the nested bucket and every bucket below it; fails when it is missing.
  Status DeleteNested(std::string_view name) const;

  // The value under `key`, or none (also for an empty key or one longer than kMaxKeySize).
  // The view is valid until the next write in this transaction or its end.
  Result<std::optional<std::string_view>> Get(std::string_view key) const;
  // Stores `value` under `key`, replacing any old value. An empty key is refused; a key
  // longer than kMaxKeySize is refused with a 400 TWError.
  Status Put(std::string_view key, std::string_view value) const;
  // Removes `key`; a missing key is no error.
  Status Delete(std::string_view key) const;

  // A cursor over this bucket's keys in unsigned byte order. It must die before the
  // transaction ends.
  Result<Cursor> NewCursor() const;

  // How many keys the bucket holds, from the store's own count (no walk).
  Result<std::uint64_t> Count() const;

 private:
  friend class Tx;
  Bucket(Tx* tx, unsigned dbi, std::string path) : tx_(tx), dbi_(dbi), path_(std::move(path)) {}

  Tx* tx_;
  unsigned dbi_;
  std::string path_;
};

// Walks a bucket's keys. Each step gives an entry, or none past either end.
class Cursor {
 public:
  Cursor(Cursor&& o) noexcept;
  Cursor& operator=(Cursor&&) = delete;
  Cursor(const Cursor&) = delete;
  ~Cursor();

  Result<std::optional<Entry>> First();
  Result<std::optional<Entry>> Next();
  Result<std::optional<Entry>> Prev();
  // Positions at the first key greater than or equal to `key`.
  Result<std::optional<Entry>> Seek(std::string_view key);
  // The value under exactly `key`, or none (also for a key no store can hold). Steps from
  // the cursor's place when the key is near it: walking keys in order is cheap.
  Result<std::optional<std::string_view>> Find(std::string_view key);
  // Stores `value` under `key` as Bucket::Put does, from the cursor's place; needs a cursor of
  // a write transaction. Views taken before it may no longer be valid.
  Status Put(std::string_view key, std::string_view value);

 private:
  friend class Bucket;
  enum class State { kUnpositioned, kAt, kBeforeFirst, kPastLast };
  Cursor(MDB_cursor* c, bool writable) : cursor_(c), writable_(writable) {}
  // One LMDB cursor step; remembers which end it ran off.
  Result<std::optional<Entry>> step(int op);

  MDB_cursor* cursor_;
  bool writable_;
  State state_ = State::kUnpositioned;
};

// A transaction, read-only or read-write, handed to the function given to View or Update.
// A read-write one is one operation of a batch (see Store::Update).
class Tx {
 public:
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  bool Writable() const { return writable_; }

  // Root buckets.
  Result<std::optional<Bucket>> RootBucket(std::string_view name);
  Result<Bucket> CreateRootBucketIfMissing(std::string_view name);

 private:
  friend class Store;
  friend class Bucket;
  using DbiMap = std::map<std::string, unsigned, std::less<>>;
  // What a write did to the handle of one bucket path.
  struct Change {
    enum Kind {
      kOpened,    // opened or created: the handle is `dbi`
      kDropped,   // the bucket is gone
      kForgotten  // the handle was closed (by a rollback): open the path again to know
    } kind;
    unsigned dbi = 0;
  };
  using ChangeMap = std::map<std::string, Change, std::less<>>;

  // `batch` holds the changes of the operations that came earlier in the same batch.
  Tx(Store* store, MDB_txn* txn, bool writable, const DbiMap* known, const ChangeMap* batch = nullptr)
      : store_(store), txn_(txn), writable_(writable), known_(known), batch_(batch) {}

  // The bucket at `path`, or none.
  Result<std::optional<Bucket>> lookup(std::string path);
  // Opens (creating when `create`) the bucket at `path`; `exclusive` fails when it exists.
  Result<Bucket> open(std::string path, bool exclusive);
  // Drops the bucket at `path` and every bucket below it.
  Status drop(const std::string& path);
  Status requireWritable() const;

  Store* const store_;
  MDB_txn* const txn_;
  const bool writable_;
  const DbiMap* const known_;     // the buckets committed before this transaction began
  const ChangeMap* const batch_;  // a write's earlier batch members, or null
  // Changes made by this (write) transaction.
  ChangeMap changed_;
};

// One open store file. Made once and shared; all members are safe to call from any thread.
class Store {
 public:
  // Opens (creating it with `mode` when missing) the store file at `path`, taking an
  // exclusive lock on it and waiting at most `lockTimeout` for another process to release
  // it; then fails with "timeout". `mapSize` bounds the file's size (0: the default, 1 TiB
  // of address space or less where that cannot be had); a write past it fails with "the
  // store's map is full".
  static Result<std::shared_ptr<Store>> Open(const std::string& path, mode_t mode,
                                             std::chrono::nanoseconds lockTimeout, std::size_t mapSize = 0);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Runs `fn` in a read-only transaction that sees one consistent snapshot. A write may run
  // inside `fn` (it sees the latest state, not the snapshot). Called from inside a write
  // function, it fails at once: a write reads through the transaction it is given.
  Status View(const std::function<Status(Tx&)>& fn);
  // Runs `fn` as one write; keeps its changes when `fn` succeeds, rolls every change of it
  // back when it fails, and gives `fn`'s error unchanged. Returns only once the changes
  // are durable. Called from inside a write function, it fails at once.
  //
  // Group commit: the writes run one at a time, in the order they arrived, on the thread
  // of the oldest waiting caller (the leader), which runs the writes queued behind it too,
  // each in a nested transaction of its own (so a failing one rolls back only itself and
  // each sees every earlier one), commits them once, answers them and hands the lead to the
  // next waiting caller. A write that finds no other runs and commits at once, on its own
  // thread.
  Status Update(const std::function<Status(Tx&)>& fn);

  // How many batches committed (or rolled back) so far and how many writes they held.
  struct CommitStats {
    std::uint64_t batches = 0;
    std::uint64_t writes = 0;
  };
  CommitStats Commits() const;
  // Writes waiting for a leader to take them, beside the one running now (for tests and
  // diagnostics).
  std::size_t QueuedWrites() const;

  // The size of the store's address space and how much of the file is in use.
  struct Space {
    std::uint64_t map_bytes = 0;
    std::uint64_t page_bytes = 0;
    std::uint64_t used_pages = 0;
  };
  Result<Space> Usage() const;
  // Every batch's number of writes, and how long each took from its write transaction begun
  // to committed (in seconds).
  const metrics::Histogram& BatchSizes() const { return batchSizes_; }
  const metrics::Histogram& CommitSeconds() const { return commitSeconds_; }
  // Writes a compacted copy of the store, as one read snapshot sees it, to the open file `fd`
  // (from its current offset; nothing is synced). Writers go on meanwhile: the copy holds a
  // read transaction only, and pages freed while it runs are reused once it ends.
  Status CopyTo(int fd) const;

  // Gives back a thread's cached read transaction (called when the thread ends).
  static void releaseReader(std::uint64_t storeId, MDB_txn* txn);

 private:
  Store(MDB_env* env, int lockFd, std::uint64_t id);

  // A read transaction for this thread: its cached one renewed, or a fresh one.
  Result<MDB_txn*> beginRead(bool& cached);
  void endRead(MDB_txn* txn, bool cached);
  // Publishes the bucket changes of a committed (or, for closed handles, aborted) batch.
  void publish(const Tx::ChangeMap& changes, bool committed);
  // lmdbFault for a failed write step, naming a full disk also where it shows as an
  // input/output error.
  std::unexpected<twerrors::Error> writeFault(std::string_view what, int rc) const;
  // Opens a handle for every bucket already in the file, so that readers know them all.
  Status openExisting(Tx& tx);

  struct Request;  // one write waiting for its batch (kv_commit.cc)
  // Runs the oldest queued writes (at most a batch, `lead` first) in one LMDB write
  // transaction, then answers them and wakes the next leader.
  void runBatch(Request& lead);
  // Runs one write of the batch inside `parent`; false when the batch cannot go on.
  bool runOne(MDB_txn* parent, const Tx::DbiMap* known, Tx::ChangeMap& batch, Request& r);

  // Fixed after construction.
  MDB_env* const env_;
  const int lockFd_;
  const std::uint64_t id_;

  // The committed bucket handles: replaced as a whole (never changed in place) after a
  // write that created or dropped buckets; readers load the pointer without locking.
  std::atomic<const Tx::DbiMap*> known_;
  std::mutex publishMu_;                                 // guards maps_
  std::vector<std::unique_ptr<const Tx::DbiMap>> maps_;  // every map ever published
  std::mutex readersMu_;                                 // guards readers_
  std::vector<MDB_txn*> readers_;                        // the threads' cached read transactions

  mutable std::mutex queueMu_;  // guards queue_ and taken_
  std::deque<Request*> queue_;  // writes not yet answered, oldest (the leader's) first
  std::size_t taken_ = 0;       // how many at the front the running batch has taken
  std::atomic<std::uint64_t> batches_{0}, batchedWrites_{0};
  static constexpr double kBatchSizeBounds[] = {1, 2, 4, 8, 16, 32, 64};
  metrics::Histogram batchSizes_{kBatchSizeBounds};
  metrics::Histogram commitSeconds_{metrics::LatencyBuckets()};
};

// The same copy of the store file at `path` without opening it as a Store: read only, and
// without its lock, so that it works on a stopped store and on one another process serves.
// A missing file is an error (nothing is created).
Status CopyFileTo(const std::string& path, int fd);

}  // namespace tidewren::bolt::kv
