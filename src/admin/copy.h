// Copying every record of one store into another, empty one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "admin/kinds.h"
#include "database/record_store.h"
#include "twerrors/twerrors.h"

namespace tidewren::admin {

using twerrors::Result;
using twerrors::Status;

// What the copy of one kind gave.
struct KindCopied {
  std::string Name;
  std::uint64_t Records = 0;
  std::uint64_t Digest = 0;  // of every key and value in key order, equal in both stores
};

struct CopyOptions {
  // A progress line ("periods: 12000 of 50000") is written at most this often, and after
  // every `progress_records` records.
  std::chrono::steady_clock::duration progress_every = std::chrono::seconds(5);
  std::uint64_t progress_records = 100000;
  std::function<void(const std::string& line)> progress;  // none: silent
};

// The digest of a kind's records as Scan gives them (64-bit FNV-1a over each key's and
// value's length and bytes).
Result<KindCopied> Digest(database::RecordStore& store, const Kind& kind);

// Copies every kind the source has, kind after kind, each in key order with its bytes as
// they are, building the target's indexes as its driver keeps them (each owner's lists in
// the source's order); then checks count and digest of each kind in both. Fails, before
// writing anything, when the target holds any record, or lacks a kind the source holds.
Result<std::vector<KindCopied>> Copy(database::RecordStore& from, database::RecordStore& to, const CopyOptions& options);

}  // namespace tidewren::admin
