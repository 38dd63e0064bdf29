// Cutting a stored period at its logs and joining it again, in the exact form Encode writes.
#include "recordcodec/stored_logs.h"

#include <cstring>

#include "recordcodec/codec.h"
#include "recordcodec/log_scan.h"
#include "twerrors/try.h"

namespace tidewren::recordcodec {

namespace {

// The shortest array head of `n` elements.
std::string arrayHead(std::size_t n) {
  std::string out;
  if (n < 16) {
    out.push_back(static_cast<char>(0x90 | n));
    return out;
  }
  const int bytes = n <= 0xffff ? 2 : 4;
  out.push_back(static_cast<char>(bytes == 2 ? 0xdc : 0xdd));
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  return out;
}

}  // namespace

std::optional<CutPeriod> Cut(std::string_view data, models::Period& head) {
  const std::optional<std::size_t> at = LogsAt(data);
  if (!at) return std::nullopt;
  CutPeriod cut;
  cut.head = data.substr(0, *at);
  // The head must be what Encode writes for the period it decodes to (with nil for its logs).
  std::string headRecord(cut.head);
  headRecord.push_back(static_cast<char>(0xc0));
  models::Period decoded;
  if (!Decode(headRecord, decoded)) return std::nullopt;
  auto encoded = Encode(decoded);
  if (!encoded || *encoded != headRecord) return std::nullopt;
  LogScan scan(data, *at);
  std::size_t n = 0;
  if (!scan.Array(n) || n > data.size()) return std::nullopt;
  cut.logs.resize(n);
  ScannedLog read;
  for (StoredLog& log : cut.logs) {
    log.begin = scan.At();
    if (!scan.Log(read)) return std::nullopt;
    log.end = scan.At();
    log.id = read.id, log.goalID = read.goalID, log.dateUnix = read.dateUnix, log.dateNanos = read.dateNanos;
  }
  if (scan.At() != data.size()) return std::nullopt;
  head = std::move(decoded);
  return cut;
}

twerrors::Status StoredPeriod::EachLog(const std::function<void(const models::PeriodLog&)>& each) const {
  // Runs of stored logs are decoded together, sharing what the decoder learns of the zone.
  std::vector<std::pair<std::size_t, std::size_t>> run;
  for (std::size_t i = 0; i <= logs.size(); ++i) {
    if (i < logs.size() && logs[i].added == kStored) {
      run.emplace_back(logs[i].begin, logs[i].end);
      continue;
    }
    if (!run.empty()) TW_TRY(DecodeLogs(*record, run, each));
    run.clear();
    if (i < logs.size()) each(added[logs[i].added]);
  }
  return {};
}

twerrors::Result<StoredPeriod> Join(std::string_view record, const CutPeriod& cut, models::Period head,
                                    const std::vector<JoinedLog>& logs) {
  std::vector<std::string> added;
  std::size_t size = cut.head.size() + 5;
  for (const JoinedLog& log : logs) {
    if (log.stored) {
      size += log.stored->end - log.stored->begin;
    } else {
      TW_ASSIGN(std::string bytes, EncodeLog(*log.added));
      size += bytes.size();
      added.push_back(std::move(bytes));
    }
  }
  StoredPeriod out;
  out.head = std::move(head);
  out.logs.reserve(logs.size());
  auto bytes = std::make_shared<std::string>();
  bytes->reserve(size);
  bytes->append(cut.head);
  bytes->append(arrayHead(logs.size()));
  std::size_t next = 0;
  for (const JoinedLog& log : logs) {
    const std::size_t begin = bytes->size();
    if (log.stored) {
      bytes->append(record.substr(log.stored->begin, log.stored->end - log.stored->begin));
      out.logs.push_back({begin, bytes->size()});
    } else {
      bytes->append(added[next++]);
      out.logs.push_back({begin, bytes->size(), out.added.size()});
      out.added.push_back(*log.added);
    }
  }
  out.record = std::move(bytes);
  return out;
}

StoredPeriod Keep(std::string_view record, const CutPeriod& cut, models::Period head) {
  StoredPeriod out;
  out.head = std::move(head);
  out.record = std::make_shared<const std::string>(record);
  out.logs.reserve(cut.logs.size());
  for (const StoredLog& log : cut.logs) out.logs.push_back({log.begin, log.end});
  return out;
}

}  // namespace tidewren::recordcodec
