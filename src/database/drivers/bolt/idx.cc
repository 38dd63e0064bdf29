#include "database/drivers/bolt/idx.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "database/drivers/bolt/errors.h"
#include "recordcodec/codec.h"
#include "twerrors/try.h"

namespace tidewren::bolt {

namespace {

// Value to the list of IDs having it; an empty value gets no entry here.
constexpr std::string_view kMap = "map";
// ID to its values in the order given, empty ones included.
constexpr std::string_view kRev = "rev";

// The decoded ID list stored under `key` of `b`, or an empty list.
Result<std::vector<std::string>> idsAt(const kv::Bucket& b, std::string_view key) {
  TW_ASSIGN(auto raw, b.Get(key));
  if (!raw) return std::vector<std::string>{};
  return recordcodec::DecodeIDList(*raw);
}

}  // namespace

Result<index> newIndex(kv::Store& db, std::vector<std::string> names) {
  if (names.empty()) {
    std::fputs("no buckets\n", stderr);
    std::abort();
  }
  TW_TRY(db.Update([&](kv::Tx& tx) -> Status {
    auto b = tx.CreateRootBucketIfMissing(names.front());
    for (std::size_t i = 1; b && i < names.size(); ++i) b = b->CreateNestedIfMissing(names[i]);
    TW_TRY(b);
    TW_TRY(b->CreateNestedIfMissing(kMap));
    TW_TRY(b->CreateNestedIfMissing(kRev));
    return {};
  }));
  return index{std::move(names)};
}

Result<index> newModelIndex(kv::Store& db, std::string_view model, std::string_view field) {
  return newIndex(db, {"_idx", std::string(model), std::string(field)});
}

Result<kv::Bucket> index::last(kv::Tx& tx) const {
  auto b = tx.RootBucket(bucketNames.front());
  for (std::size_t i = 1; b && *b && i < bucketNames.size(); ++i) b = (*b)->Nested(bucketNames[i]);
  TW_TRY(b);
  if (!*b) return twerrors::Fault("index: bucket missing in path of " + bucketNames.back());
  return std::move(**b);
}

Result<std::pair<kv::Bucket, kv::Bucket>> index::buckets(kv::Tx& tx) const {
  TW_ASSIGN(auto b, last(tx));
  TW_ASSIGN(auto m, b.Nested(kMap));
  TW_ASSIGN(auto r, b.Nested(kRev));
  if (!m || !r) return twerrors::Fault("index: map or rev bucket missing below " + b.Path());
  return std::pair{std::move(*m), std::move(*r)};
}

Result<indexTx> index::WithTx(kv::Tx& tx) const {
  TW_ASSIGN(auto b, buckets(tx));
  return indexTx{&tx, std::move(b.first), std::move(b.second)};
}

Status index::Reset(kv::Tx& tx) const {
  TW_ASSIGN(auto b, last(tx));
  TW_TRY(b.DeleteNested(kRev));
  TW_TRY(b.DeleteNested(kMap));
  TW_TRY(b.CreateNested(kRev));
  TW_TRY(b.CreateNested(kMap));
  return {};
}

Result<std::vector<std::string>> indexTx::Get(std::string_view value) const { return idsAt(mapBucket, value); }

Result<std::vector<std::string>> indexTx::Reverse(std::string_view id) const {
  TW_ASSIGN(auto raw, revBucket.Get(id));
  if (!raw) return std::vector<std::string>{};
  return recordcodec::DecodeValueList(*raw);
}

Result<std::vector<std::string>> indexTx::Before(std::string_view bound) const {
  TW_ASSIGN(auto c, mapBucket.NewCursor());
  TW_TRY(c.Seek(bound));
  TW_ASSIGN(auto e, c.Prev());
  if (!e) return std::vector<std::string>{};
  return recordcodec::DecodeIDList(e->Value);
}

Result<std::vector<std::string>> indexTx::Between(std::string_view from, std::string_view to) const {
  TW_ASSIGN(auto c, mapBucket.NewCursor());
  std::vector<std::string> out;
  for (auto e = c.Seek(from);; e = c.Next()) {
    TW_TRY(e);
    if (!*e || (*e)->Key > to) break;
    TW_ASSIGN(auto ids, recordcodec::DecodeIDList((*e)->Value));
    out.insert(out.end(), std::make_move_iterator(ids.begin()), std::make_move_iterator(ids.end()));
  }
  return out;
}

Status indexTx::Set(std::string_view id, const std::vector<std::string>& values) const {
  TW_ASSIGN(const indexDelta delta, Prepare(id, values));
  return Apply(delta);
}

Result<indexDelta> indexTx::Prepare(std::string_view id, const std::vector<std::string>& values) const {
  const std::size_t n = values.size();
  std::unordered_set<std::string_view> wanted;
  wanted.reserve(n);
  for (const std::string& v : values) {
    if (!wanted.insert(v).second) return twerrors::Fault("Duplicate value for index: " + v);
  }

  indexDelta delta;
  delta.id = std::string(id);
  TW_ASSIGN(delta.seenRev, revBucket.Get(id));
  if (!delta.seenRev && n == 0) return delta;
  std::vector<std::string> old;
  if (delta.seenRev) {
    TW_ASSIGN(old, recordcodec::DecodeValueList(*delta.seenRev));
  }
  const std::unordered_set<std::string_view> had(old.begin(), old.end());

  for (const std::string& v : old) {
    if (v.empty()) continue;
    if (n == 0 || !wanted.contains(v)) delta.remove.push_back(v);
  }
  for (const std::string& v : values) {
    if (!v.empty() && !had.contains(v)) delta.add.push_back(v);
  }
  // Forward entries in key order: the write then walks the bucket's pages in order.
  std::sort(delta.remove.begin(), delta.remove.end());
  std::sort(delta.add.begin(), delta.add.end());

  if (n == 0) {
    delta.revOp = indexDelta::RevOp::kDelete;
  } else {
    // An entry whose bytes would not change is left alone: rewriting it would only dirty the
    // bucket's pages, and every page a commit writes costs it time.
    std::string entry = recordcodec::EncodeValueList(values);
    if (!delta.seenRev || *delta.seenRev != entry) {
      delta.revOp = indexDelta::RevOp::kPut;
      delta.rev = std::move(entry);
    }
  }
  return delta;
}

Result<indexRewrite> indexTx::PrepareAll(const std::vector<indexRecord>& records) const {
  // The forward entries the batch changes: who leaves and who joins each, in record order.
  struct forward {
    std::unordered_set<std::string_view> leaving;
    std::vector<std::string_view> joining;
  };
  // Keyed by views into the records' values or into `olds`, which outlive the loop below.
  std::unordered_map<std::string_view, forward> touched;
  std::deque<std::vector<std::string>> olds;
  std::unordered_set<std::string_view> batch;
  batch.reserve(records.size());
  indexRewrite out;
  out.entries.reserve(records.size());
  std::vector<indexRewrite::entry> reverse;
  reverse.reserve(records.size());
  for (const indexRecord& r : records) {
    if (!batch.insert(r.id).second) return twerrors::Fault("index: record " + std::string(r.id) + " given twice");
    std::unordered_set<std::string_view> wanted;
    wanted.reserve(r.values.size());
    for (const std::string& v : r.values) {
      if (!wanted.insert(v).second) return twerrors::Fault("Duplicate value for index: " + v);
    }
    indexRewrite::entry rev{.reverse = true, .key = std::string(r.id), .seen = std::nullopt};
    TW_ASSIGN(rev.seen, revBucket.Get(r.id));
    std::vector<std::string>& old = olds.emplace_back();
    if (rev.seen) {
      TW_ASSIGN(old, recordcodec::DecodeValueList(*rev.seen));
    }
    const std::unordered_set<std::string_view> had(old.begin(), old.end());
    for (const std::string& v : old) {
      if (!v.empty() && !wanted.contains(v)) touched[v].leaving.insert(r.id);
    }
    for (const std::string& v : r.values) {
      if (v.empty() || had.contains(v)) continue;
      touched[v].joining.push_back(r.id);
    }
    if (r.values.empty()) {
      if (rev.seen) rev.op = indexRewrite::Op::kDelete;
    } else if (std::string entry = recordcodec::EncodeValueList(r.values); !rev.seen || *rev.seen != entry) {
      rev.op = indexRewrite::Op::kPut;
      rev.value = std::move(entry);
    }
    // Kept entries are listed too: what the batch does to the forward side rests on them.
    if (rev.seen || rev.op != indexRewrite::Op::kKeep) reverse.push_back(std::move(rev));
  }
  // In key order, so that the writer's puts go through the index's pages in turn.
  std::vector<std::pair<std::string_view, forward*>> order;
  order.reserve(touched.size());
  for (auto& [value, change] : touched) order.emplace_back(value, &change);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  out.entries.reserve(out.entries.size() + order.size());
  for (auto& [value, changed] : order) {
    forward& change = *changed;
    indexRewrite::entry fwd{.reverse = false, .key = std::string(value), .seen = std::nullopt};
    TW_ASSIGN(fwd.seen, mapBucket.Get(value));
    std::vector<std::string> listed;
    if (fwd.seen) {
      TW_ASSIGN(listed, recordcodec::DecodeIDList(*fwd.seen));
    }
    if (!change.leaving.empty()) {
      std::erase_if(listed, [&change](const std::string& id) { return change.leaving.contains(id); });
    }
    listed.reserve(listed.size() + change.joining.size());
    for (std::string_view id : change.joining) listed.emplace_back(id);
    if (!listed.empty()) {
      fwd.op = indexRewrite::Op::kPut;
      fwd.value = recordcodec::EncodeIDList(listed);
    } else if (fwd.seen) {
      fwd.op = indexRewrite::Op::kDelete;
    }
    out.entries.push_back(std::move(fwd));
  }
  std::move(reverse.begin(), reverse.end(), std::back_inserter(out.entries));
  return out;
}

Status indexTx::Apply(const indexDelta& delta) const {
  TW_ASSIGN(const std::optional<std::string_view> rev, revBucket.Get(delta.id));
  if (!SameBytes(rev, delta.seenRev)) return twerrors::Fail(errConflict);

  if (delta.revOp == indexDelta::RevOp::kPut) TW_TRY(revBucket.Put(delta.id, delta.rev));
  for (const std::string& v : delta.remove) {
    TW_ASSIGN(const std::optional<std::string_view> fwd, mapBucket.Get(v));
    if (!fwd) return twerrors::Fault("oldValue expected, but not found. itx probably corrupt");
    TW_ASSIGN(std::vector<std::string> ids, recordcodec::DecodeIDList(*fwd));
    if (auto pos = std::find(ids.begin(), ids.end(), delta.id); pos != ids.end()) ids.erase(pos);
    TW_TRY(ids.empty() ? mapBucket.Delete(v) : mapBucket.Put(v, recordcodec::EncodeIDList(ids)));
  }
  // The values come sorted: one cursor walks the bucket in order, and most steps stay on
  // the page of the step before.
  if (!delta.add.empty()) {
    TW_ASSIGN(kv::Cursor c, mapBucket.NewCursor());
    std::vector<std::string> ids;
    for (const std::string& v : delta.add) {
      TW_ASSIGN(const std::optional<std::string_view> fwd, c.Find(v));
      ids.clear();
      if (fwd) {
        TW_ASSIGN(ids, recordcodec::DecodeIDList(*fwd));
      }
      ids.push_back(delta.id);
      TW_TRY(c.Put(v, recordcodec::EncodeIDList(ids)));
    }
  }
  if (delta.revOp == indexDelta::RevOp::kDelete) TW_TRY(revBucket.Delete(delta.id));
  return {};
}

Status indexTx::RemoveAll(const std::vector<std::string>& ids) const {
  std::map<std::string, std::set<std::string>> leaving;  // value -> the IDs that leave it
  for (const std::string& id : ids) {
    TW_ASSIGN(std::vector<std::string> values, Reverse(id));
    for (std::string& v : values) {
      if (!v.empty()) leaving[std::move(v)].insert(id);
    }
    TW_TRY(revBucket.Delete(id));
  }
  for (const auto& [value, gone] : leaving) {
    TW_ASSIGN(auto raw, mapBucket.Get(value));
    if (!raw) continue;
    TW_ASSIGN(std::vector<std::string> listed, recordcodec::DecodeIDList(*raw));
    std::erase_if(listed, [&gone](const std::string& id) { return gone.contains(id); });
    TW_TRY(listed.empty() ? mapBucket.Delete(value) : mapBucket.Put(value, recordcodec::EncodeIDList(listed)));
  }
  return {};
}

}  // namespace tidewren::bolt
