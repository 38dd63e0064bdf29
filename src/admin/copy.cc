// Copying a whole store kind by kind, then checking counts and digests.
#include "admin/copy.h"

#include <unordered_map>

#include "twerrors/try.h"

namespace tidewren::admin {

namespace {

using database::Record;
using database::RecordStore;

// Records per write.
constexpr std::size_t kBatch = 1000;

// 64-bit FNV-1a.
struct fnv {
  // Also the digest of a kind without records, since nothing is then mixed in.
  std::uint64_t h = 0xcbf29ce484222325ull;
  void Add(std::string_view bytes) {
    // Bytes are taken as unsigned, because a signed char of 0x80 or more would be sign-extended
    // and flip the upper bits of h as well.
    for (unsigned char b : bytes) {
      h ^= b;
      h *= 0x100000001b3ull;
    }
  }
  // The length goes in first so that field borders count: "ab" then "c" hashes differently from
  // "a" then "bc". The length is hashed in the machine's own byte order.
  void AddSized(std::string_view bytes) {
    const std::uint64_t n = bytes.size();
    Add(std::string_view(reinterpret_cast<const char*>(&n), sizeof n));
    Add(bytes);
  }
};

std::unexpected<twerrors::Error> fail(std::string text) { return twerrors::Fault(std::move(text)); }

// Writes progress lines no more often than asked.
class progressLine {
 public:
  progressLine(const CopyOptions& options, const Kind& kind, std::uint64_t total)
      : options_(options), kind_(kind), total_(total), last_(std::chrono::steady_clock::now()) {}

  void Step(std::uint64_t done) {
    if (!options_.progress) return;
    const auto now = std::chrono::steady_clock::now();
    // Stays silent only while both limits are unmet, so reaching either the record count or the
    // time is enough for a line.
    if (done - lastDone_ < options_.progress_records && now - last_ < options_.progress_every) return;
    options_.progress(std::string(kind_.Name) + ": " + std::to_string(done) + " of " + std::to_string(total_));
    last_ = now;
    lastDone_ = done;
  }

 private:
  const CopyOptions& options_;
  const Kind& kind_;
  const std::uint64_t total_;
  std::chrono::steady_clock::time_point last_;
  std::uint64_t lastDone_ = 0;
};

// Fails unless the target is ready to take the kinds the source has.
Status checkTarget(RecordStore& from, RecordStore& to, std::vector<const Kind*>& kinds) {
  for (const Kind& kind : Kinds()) {
    TW_ASSIGN(const bool targetHas, to.Has(kind.Stored));
    if (targetHas) {
      TW_ASSIGN(const std::uint64_t n, to.Count(kind.Stored));
      if (n > 0) {
        return fail("the target database is not empty: it holds " + std::to_string(n) + " " +
                    std::string(kind.Name));
      }
    }
    TW_ASSIGN(const bool sourceHas, from.Has(kind.Stored));
    if (!sourceHas) continue;
    if (!targetHas) {
      TW_ASSIGN(const std::uint64_t n, from.Count(kind.Stored));
      if (n > 0) {
        return fail("the target database has no place for " + std::string(kind.Name) +
                    " (a newer schema than its driver made)");
      }
      continue;
    }
    kinds.push_back(&kind);
  }
  return {};
}

// Copies one kind and gives what the source holds of it.
Result<KindCopied> copyKind(RecordStore& from, RecordStore& to, const Kind& kind, const CopyOptions& options) {
  TW_ASSIGN(const std::uint64_t total, from.Count(kind.Stored));
  // Each record's place in the source's lists by owner; any the lists miss come after.
  std::unordered_map<std::string, std::int64_t> rank;
  {
    TW_ASSIGN(std::vector<std::string> order, from.OwnerOrder(kind.Stored));
    rank.reserve(order.size());
    for (std::string& id : order) rank.emplace(std::move(id), static_cast<std::int64_t>(rank.size()) + 1);
  }
  std::vector<std::pair<std::int64_t, std::pair<std::string, std::string>>> owners;
  std::int64_t unlisted = static_cast<std::int64_t>(rank.size());

  KindCopied copied{std::string(kind.Name), 0, 0};
  fnv digest;
  progressLine progress(options, kind, total);
  std::vector<Record> batch;
  auto flush = [&]() -> Status {
    if (batch.empty()) return {};
    TW_TRY(to.Write(kind.Stored, batch));
    batch.clear();
    progress.Step(copied.Records);
    return {};
  };
  TW_TRY(from.Scan(kind.Stored, [&](std::string_view key, std::string_view value) -> Status {
    Record r{std::string(key), std::string(value), {}, 0};
    if (kind.Keys) {
      if (auto st = kind.Keys(value, r.Keys); !st) {
        return fail(std::string(kind.Name) + " " + r.Key + ": " + st.error().Text());
      }
      auto it = rank.find(r.Key);
      r.OwnerRank = it != rank.end() ? it->second : ++unlisted;
      owners.push_back({r.OwnerRank, {r.Key, r.Keys.Owner}});
    }
    digest.AddSized(key);
    digest.AddSized(value);
    ++copied.Records;
    batch.push_back(std::move(r));
    if (batch.size() >= kBatch) return flush();
    return {};
  }));
  TW_TRY(flush());
  std::sort(owners.begin(), owners.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string, std::string>> ranked;
  ranked.reserve(owners.size());
  for (auto& o : owners) ranked.push_back(std::move(o.second));
  TW_TRY(to.IndexOwners(kind.Stored, ranked));
  copied.Digest = digest.h;
  return copied;
}

}  // namespace

Result<KindCopied> Digest(RecordStore& store, const Kind& kind) {
  KindCopied out{std::string(kind.Name), 0, 0};
  fnv digest;
  TW_TRY(store.Scan(kind.Stored, [&](std::string_view key, std::string_view value) -> Status {
    digest.AddSized(key);
    digest.AddSized(value);
    ++out.Records;
    return {};
  }));
  out.Digest = digest.h;
  return out;
}

Result<std::vector<KindCopied>> Copy(RecordStore& from, RecordStore& to, const CopyOptions& options) {
  std::vector<const Kind*> kinds;
  TW_TRY(checkTarget(from, to, kinds));
  std::vector<KindCopied> out;
  for (const Kind* kind : kinds) {
    TW_ASSIGN(KindCopied copied, copyKind(from, to, *kind, options));
    TW_ASSIGN(const std::uint64_t count, to.Count(kind->Stored));
    TW_ASSIGN(const KindCopied there, Digest(to, *kind));
    if (count != copied.Records || there.Records != copied.Records || there.Digest != copied.Digest) {
      return fail("verification failed for " + copied.Name + ": the source has " + std::to_string(copied.Records) +
                  " records, the target " + std::to_string(count) + (there.Digest != copied.Digest ? ", digests differ" : ""));
    }
    out.push_back(std::move(copied));
  }
  return out;
}

}  // namespace tidewren::admin
