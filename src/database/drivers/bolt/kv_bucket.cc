// Buckets, keys and cursors inside one transaction.
#include <lmdb.h>

#include <vector>

#include "database/drivers/bolt/kv.h"
#include "database/drivers/bolt/kv_internal.h"
#include "twerrors/try.h"

namespace tidewren::bolt::kv {

namespace {

// Borrows the bytes without copying, so the string must outlive the LMDB call. The cast is needed
// because mv_data is a non-const pointer, though LMDB does not write through input keys and
// values.
MDB_val val(std::string_view s) { return MDB_val{s.size(), const_cast<char*>(s.data())}; }
std::string_view view(const MDB_val& v) { return {static_cast<const char*>(v.mv_data), v.mv_size}; }

// Reads and deletes treat an unusable key as absent, whereas writes go through checkKey and report
// it.
bool usableKey(std::string_view key) { return !key.empty() && key.size() <= kMaxKeySize; }

// Checks a key to be written: an empty one is a fault, a longer one than the store can hold
// the client's fault.
Status checkKey(std::string_view key) {
  if (key.empty()) return twerrors::Fault("kv: key required");
  if (key.size() > kMaxKeySize) {
    return twerrors::Fail(twerrors::New(400, "Key is too long for the store (at most 511 bytes)"));
  }
  return {};
}

// Checks one name given to a bucket operation.
Status checkName(std::string_view name) {
  // A slash separates the levels of a bucket path, so a name holding one would reach into another
  // level. A NUL would cut the name short, since LMDB gets the path as a C string.
  if (name.empty() || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return twerrors::Fault("kv: invalid bucket name \"" + std::string(name) + "\"");
  }
  return {};
}

}  // namespace

// ---- Tx ----

Status Tx::requireWritable() const {
  if (!writable_) return twerrors::Fault("kv: transaction is read-only");
  return {};
}

Result<std::optional<Bucket>> Tx::RootBucket(std::string_view name) {
  TW_TRY(checkName(name));
  return lookup(std::string(name));
}

Result<Bucket> Tx::CreateRootBucketIfMissing(std::string_view name) {
  TW_TRY(checkName(name));
  return open(std::string(name), false);
}

// Resolves a path to a handle, with the newest knowledge winning: a bucket dropped earlier in this
// transaction is reported as none even while the committed map still lists it.
Result<std::optional<Bucket>> Tx::lookup(std::string path) {
  // This transaction's own changes, then those of its batch, then the committed handles.
  const Change* change = nullptr;
  if (auto it = changed_.find(path); it != changed_.end()) {
    change = &it->second;
  } else if (batch_) {
    if (auto bt = batch_->find(path); bt != batch_->end()) change = &bt->second;
  }
  // A kForgotten change matches neither case below and also bypasses the committed map, as its old
  // handle is closed; the path is then opened afresh further down.
  if (change) {
    if (change->kind == Change::kOpened) return Bucket(this, change->dbi, std::move(path));
    if (change->kind == Change::kDropped) return std::nullopt;
  } else if (auto it = known_->find(path); it != known_->end()) {
    return Bucket(this, it->second, std::move(path));
  }
  // Only a write transaction may open handles (one at a time); it can find a bucket that
  // this process has not opened yet.
  if (!writable_) return std::nullopt;
  MDB_dbi dbi;
  int rc = mdb_dbi_open(txn_, path.c_str(), 0, &dbi);
  // MDB_INCOMPATIBLE means the name exists in the main database as a plain key, not as a named
  // database, so there is no such bucket.
  if (rc == MDB_NOTFOUND || rc == MDB_INCOMPATIBLE) return std::nullopt;
  if (rc != 0) return lmdbFault("open bucket " + path, rc);
  // Remembered so that later lookups in this transaction reuse the handle.
  changed_[path] = Change{Change::kOpened, dbi};
  return Bucket(this, dbi, std::move(path));
}

Result<Bucket> Tx::open(std::string path, bool exclusive) {
  TW_TRY(requireWritable());
  if (auto slash = path.rfind('/'); slash != std::string::npos) {
    TW_ASSIGN(const std::optional<Bucket> parent, lookup(path.substr(0, slash)));
    if (!parent) return twerrors::Fault("kv: bucket " + path.substr(0, slash) + " not found");
  }
  TW_ASSIGN(std::optional<Bucket> found, lookup(path));
  if (found) {
    if (exclusive) return twerrors::Fault("kv: bucket " + path + " already exists");
    return std::move(*found);
  }
  MDB_dbi dbi;
  if (int rc = mdb_dbi_open(txn_, path.c_str(), MDB_CREATE, &dbi)) return lmdbFault("create bucket " + path, rc);
  changed_[path] = Change{Change::kOpened, dbi};
  return Bucket(this, dbi, std::move(path));
}

Status Tx::drop(const std::string& path) {
  TW_TRY(requireWritable());
  TW_ASSIGN(const std::optional<Bucket> found, lookup(path));
  if (!found) return twerrors::Fault("kv: bucket " + path + " not found");

  // The buckets below it are the named databases whose names begin with "path/".
  std::vector<std::string> below;
  {
    MDB_dbi main;
    if (int rc = mdb_dbi_open(txn_, nullptr, 0, &main)) return lmdbFault("open main database", rc);
    MDB_cursor* c;
    if (int rc = mdb_cursor_open(txn_, main, &c)) return lmdbFault("cursor", rc);
    const std::string prefix = path + "/";
    MDB_val k = val(prefix), v;
    int rc = mdb_cursor_get(c, &k, &v, MDB_SET_RANGE);
    while (rc == 0 && view(k).starts_with(prefix)) {
      below.emplace_back(view(k));
      rc = mdb_cursor_get(c, &k, &v, MDB_NEXT);
    }
    mdb_cursor_close(c);
    if (rc != 0 && rc != MDB_NOTFOUND) return lmdbFault("cursor", rc);
  }
  below.push_back(path);
  for (std::string& p : below) {
    if (!validPath(p)) continue;
    TW_ASSIGN(const std::optional<Bucket> b, lookup(p));
    if (!b) continue;
    if (int rc = mdb_drop(txn_, b->dbi_, 1)) return lmdbFault("delete bucket " + p, rc);
    changed_[std::move(p)] = Change{Change::kDropped};
  }
  return {};
}

// ---- Bucket ----

Result<std::optional<Bucket>> Bucket::Nested(std::string_view name) const {
  TW_TRY(checkName(name));
  return tx_->lookup(path_ + "/" + std::string(name));
}

Result<Bucket> Bucket::CreateNestedIfMissing(std::string_view name) const {
  TW_TRY(checkName(name));
  return tx_->open(path_ + "/" + std::string(name), false);
}

Result<Bucket> Bucket::CreateNested(std::string_view name) const {
  TW_TRY(checkName(name));
  return tx_->open(path_ + "/" + std::string(name), true);
}

Status Bucket::DeleteNested(std::string_view name) const {
  TW_TRY(checkName(name));
  return tx_->drop(path_ + "/" + std::string(name));
}

Result<std::optional<std::string_view>> Bucket::Get(std::string_view key) const {
  if (!usableKey(key)) return std::nullopt;
  MDB_val k = val(key), v;
  int rc = mdb_get(tx_->txn_, dbi_, &k, &v);
  if (rc == MDB_NOTFOUND) return std::nullopt;
  if (rc != 0) return lmdbFault("get from " + path_, rc);
  // An empty stored value comes back as a present, zero-length view, distinct from none.
  return view(v);
}

Status Bucket::Put(std::string_view key, std::string_view value) const {
  TW_TRY(tx_->requireWritable());
  TW_TRY(checkKey(key));
  MDB_val k = val(key), v = val(value);
  if (int rc = mdb_put(tx_->txn_, dbi_, &k, &v, 0)) return lmdbFault("put into " + path_, rc);
  return {};
}

Status Bucket::Delete(std::string_view key) const {
  TW_TRY(tx_->requireWritable());
  if (!usableKey(key)) return {};  // no such key can be stored
  MDB_val k = val(key);
  int rc = mdb_del(tx_->txn_, dbi_, &k, nullptr);
  if (rc != 0 && rc != MDB_NOTFOUND) return lmdbFault("delete from " + path_, rc);
  return {};
}

Result<Cursor> Bucket::NewCursor() const {
  MDB_cursor* c;
  if (int rc = mdb_cursor_open(tx_->txn_, dbi_, &c)) return lmdbFault("cursor on " + path_, rc);
  // The cursor keeps its own copy of the writable flag, so Cursor::Put can refuse without reaching
  // the transaction.
  return Cursor(c, tx_->writable_);
}

// ---- Cursor ----

Cursor::Cursor(Cursor&& o) noexcept : cursor_(o.cursor_), writable_(o.writable_), state_(o.state_) {
  // Leaves the source empty, so the LMDB cursor is closed once, by the new owner.
  o.cursor_ = nullptr;
}

Cursor::~Cursor() {
  if (cursor_) mdb_cursor_close(cursor_);
}

// The end the cursor ran off is kept in state_, because Next and Prev choose their LMDB operation
// from it.
Result<std::optional<Entry>> Cursor::step(int op) {
  MDB_val k{0, nullptr}, v{0, nullptr};
  int rc = mdb_cursor_get(cursor_, &k, &v, static_cast<MDB_cursor_op>(op));
  if (rc == MDB_NOTFOUND) {
    // Running off the front is possible just with the two backward operations. After that Next
    // starts again at the first key, while another Prev gives none.
    state_ = (op == MDB_PREV || op == MDB_LAST) ? State::kBeforeFirst : State::kPastLast;
    return std::nullopt;
  }
  if (rc != 0) return lmdbFault("cursor", rc);
  state_ = State::kAt;
  return Entry{view(k), view(v)};
}

Result<std::optional<Entry>> Cursor::First() { return step(MDB_FIRST); }

Result<std::optional<Entry>> Cursor::Next() {
  switch (state_) {
    case State::kUnpositioned:
    case State::kBeforeFirst:
      return step(MDB_FIRST);
    case State::kPastLast:
      return std::nullopt;
    case State::kAt:
      break;
  }
  return step(MDB_NEXT);
}

// From past the end this returns the last key, so Seek followed by Prev finds the greatest key
// below a bound. With keys a and c, Seek("b") stops at c and Prev gives a; Seek("d") finds none
// and Prev gives c.
Result<std::optional<Entry>> Cursor::Prev() {
  switch (state_) {
    case State::kUnpositioned:
    case State::kPastLast:
      return step(MDB_LAST);
    case State::kBeforeFirst:
      return std::nullopt;
    case State::kAt:
      break;
  }
  return step(MDB_PREV);
}

Result<std::optional<Entry>> Cursor::Seek(std::string_view key) {
  // LMDB rejects a zero-length key, and the empty string sorts before all keys, so the first entry
  // is the right answer.
  if (key.empty()) return First();
  // No stored key is longer than the limit: seek to the longest prefix that may be stored,
  // and step over a key equal to it (it sorts before `key`).
  const bool longer = key.size() > kMaxKeySize;
  const std::string_view target = longer ? key.substr(0, kMaxKeySize) : key;
  MDB_val k = val(target), v{0, nullptr};
  int rc = mdb_cursor_get(cursor_, &k, &v, MDB_SET_RANGE);
  if (rc == MDB_NOTFOUND) {
    state_ = State::kPastLast;
    return std::nullopt;
  }
  if (rc != 0) return lmdbFault("cursor", rc);
  state_ = State::kAt;
  // For a 600-byte key the search uses its first 511 bytes. A stored key equal to that prefix
  // sorts before the full key and is passed over; a greater one differs within those bytes, so it
  // also sorts after the full key.
  if (longer && view(k) == target) return step(MDB_NEXT);
  return Entry{view(k), view(v)};
}

Result<std::optional<std::string_view>> Cursor::Find(std::string_view key) {
  // Returns before touching the cursor, so its place and state_ stay as they were.
  if (!usableKey(key)) return std::nullopt;
  MDB_val k = val(key), v{0, nullptr};
  int rc = mdb_cursor_get(cursor_, &k, &v, MDB_SET_KEY);
  if (rc == MDB_NOTFOUND) return std::nullopt;  // the place stays usable for the next step
  if (rc != 0) return lmdbFault("cursor", rc);
  state_ = State::kAt;
  return view(v);
}

Status Cursor::Put(std::string_view key, std::string_view value) {
  if (!writable_) return twerrors::Fault("kv: transaction is read-only");
  TW_TRY(checkKey(key));
  MDB_val k = val(key), v = val(value);
  if (int rc = mdb_cursor_put(cursor_, &k, &v, 0)) return lmdbFault("cursor put", rc);
  state_ = State::kAt;
  return {};
}

}  // namespace tidewren::bolt::kv
