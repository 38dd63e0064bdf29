// Cutting a stored period at its logs and joining it again, in the exact form Encode writes.
#include "recordcodec/stored_logs.h"

#include <cstring>

#include "recordcodec/codec.h"
#include "twerrors/try.h"

namespace tidewren::recordcodec {

namespace {

// Reads one log in the exact form Encode writes and nothing else: keys in field order as short
// texts, texts with the shortest length form, integers as int 64, floats as float 64, times in
// the shortest timestamp form, a score as a map of five or nil.
class LogScan {
 public:
  LogScan(std::string_view data, std::size_t at) : data_(data), at_(at) {}

  std::size_t At() const { return at_; }

  bool Log(StoredLog& out) {
    out.begin = at_;
    std::string_view skip;
    std::int64_t submitUnix = 0;
    std::int32_t submitNanos = 0;
    const bool ok = byte(0x89) && key("Date") && time(out.dateUnix, out.dateNanos) && key("ID") && str(out.id) &&
                    key("SubActivityID") && str(skip) && key("GoalID") && str(out.goalID) && key("SubGoalID") &&
                    str(skip) && key("Description") && str(skip) && key("SubmitTime") &&
                    time(submitUnix, submitNanos) && key("Amount") && fixed(0xd3) && key("Score") && score();
    out.end = at_;
    return ok;
  }

  // An array head in its shortest form; gives its count.
  bool Array(std::size_t& n) {
    if (left() < 1) return false;
    const auto c = u8(0);
    if ((c & 0xf0) == 0x90) {
      n = c & 0x0f;
      at_ += 1;
      return true;
    }
    if (c == 0xdc && left() >= 3) {
      n = be(1, 2);
      at_ += 3;
      return n >= 16;
    }
    if (c == 0xdd && left() >= 5) {
      n = be(1, 4);
      at_ += 5;
      return n > 0xffff;
    }
    return false;
  }

 private:
  std::size_t left() const { return data_.size() - at_; }
  unsigned u8(std::size_t i) const { return static_cast<unsigned char>(data_[at_ + i]); }
  std::uint64_t be(std::size_t from, int n) const {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | u8(from + static_cast<std::size_t>(i));
    return v;
  }
  bool byte(unsigned c) {
    if (left() < 1 || u8(0) != c) return false;
    ++at_;
    return true;
  }
  template <std::size_t N>
  bool key(const char (&name)[N]) {
    if (left() < N || u8(0) != (0xa0 | (N - 1)) || std::memcmp(data_.data() + at_ + 1, name, N - 1) != 0) return false;
    at_ += N;
    return true;
  }
  bool fixed(unsigned tag) {
    if (left() < 9 || u8(0) != tag) return false;
    at_ += 9;
    return true;
  }
  bool str(std::string_view& out) {
    if (left() < 1) return false;
    const auto c = u8(0);
    std::size_t n = 0, head = 0;
    if ((c & 0xe0) == 0xa0) {
      n = c & 0x1f, head = 1;
    } else if (c == 0xd9 && left() >= 2) {
      n = be(1, 1), head = 2;
      if (n < 32) return false;
    } else if (c == 0xda && left() >= 3) {
      n = be(1, 2), head = 3;
      if (n <= 0xff) return false;
    } else if (c == 0xdb && left() >= 5) {
      n = be(1, 4), head = 5;
      if (n <= 0xffff) return false;
    } else {
      return false;
    }
    if (left() - head < n) return false;
    out = data_.substr(at_ + head, n);
    at_ += head + n;
    return true;
  }
  // The timestamp extension in the one form Encode picks for its instant.
  bool time(std::int64_t& unix, std::int32_t& nanos) {
    if (left() >= 6 && u8(0) == 0xd6 && u8(1) == 0xff) {
      unix = static_cast<std::int64_t>(be(2, 4)), nanos = 0;
      at_ += 6;
      return true;
    }
    if (left() >= 10 && u8(0) == 0xd7 && u8(1) == 0xff) {
      const std::uint64_t v = be(2, 8);
      unix = static_cast<std::int64_t>(v & ((std::uint64_t{1} << 34) - 1));
      nanos = static_cast<std::int32_t>(v >> 34);
      at_ += 10;
      return nanos <= kMaxNanos && !(nanos == 0 && (unix >> 32) == 0);
    }
    if (left() >= 15 && u8(0) == 0xc7 && u8(1) == 12 && u8(2) == 0xff) {
      nanos = static_cast<std::int32_t>(be(3, 4));
      unix = static_cast<std::int64_t>(be(7, 8));
      at_ += 15;
      return nanos <= kMaxNanos && !(unix >= 0 && (unix >> 34) == 0);
    }
    return false;
  }
  bool score() {
    if (byte(0xc0)) return true;
    return byte(0x85) && key("ActivityScore") && fixed(0xcb) && key("Amount") && fixed(0xd3) &&
           key("SubGoalMultiplier") && (byte(0xc0) || fixed(0xcb)) && key("DailyBonus") && fixed(0xd3) &&
           key("Total") && fixed(0xd3);
  }

  static constexpr std::int32_t kMaxNanos = 999'999'999;
  std::string_view data_;
  std::size_t at_;
};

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
  for (StoredLog& log : cut.logs) {
    if (!scan.Log(log)) return std::nullopt;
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
