// Reading one stored log in the exact form Encode writes, and nothing else (shared by the
// cutting of a record at its logs and the decoding of its logs for an answer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tidewren::recordcodec {

// A log as scanned: views into the record, numbers as stored (floats as their bits).
struct ScannedLog {
  std::int64_t dateUnix = 0, submitUnix = 0;
  std::int32_t dateNanos = 0, submitNanos = 0;
  std::string_view id, subActivityID, goalID, subGoalID, description;
  std::int64_t amount = 0;
  bool scored = false, hasMultiplier = false;
  std::uint64_t activityScore = 0, multiplier = 0;
  std::int64_t scoreAmount = 0, dailyBonus = 0, total = 0;
};

// Reads one log in the exact form Encode writes and nothing else: keys in field order as short
// texts, texts with the shortest length form, integers as int 64, floats as float 64, times in
// the shortest timestamp form, a score as a map of five or nil.
class LogScan {
 public:
  LogScan(std::string_view data, std::size_t at) : data_(data), at_(at) {}

  std::size_t At() const { return at_; }

  bool Log(ScannedLog& out) {
    return byte(0x89) && key("Date") && time(out.dateUnix, out.dateNanos) && key("ID") && str(out.id) &&
           key("SubActivityID") && str(out.subActivityID) && key("GoalID") && str(out.goalID) && key("SubGoalID") &&
           str(out.subGoalID) && key("Description") && str(out.description) && key("SubmitTime") &&
           time(out.submitUnix, out.submitNanos) && key("Amount") && fixed(0xd3, out.amount) && key("Score") &&
           score(out);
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
  // A field name, compared in word-sized loads of known length (inlined), where a call of
  // memcmp for each of a log's 14 keys costs more than the comparison.
  template <std::size_t N>
  bool key(const char (&name)[N]) {
    if (left() < N || u8(0) != (0xa0 | (N - 1)) || !same<N - 1>(data_.data() + at_ + 1, name)) return false;
    at_ += N;
    return true;
  }
  template <std::size_t N>
  static bool same(const char* a, const char* b) {
    if constexpr (N >= 8) {
      std::uint64_t x, y;
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      return x == y && same<N - 8>(a + 8, b + 8);
    } else if constexpr (N >= 4) {
      std::uint32_t x, y;
      std::memcpy(&x, a, 4);
      std::memcpy(&y, b, 4);
      return x == y && same<N - 4>(a + 4, b + 4);
    } else if constexpr (N >= 1) {
      return a[0] == b[0] && same<N - 1>(a + 1, b + 1);
    } else {
      return true;
    }
  }
  bool fixed(unsigned tag, std::uint64_t& bits) {
    if (left() < 9 || u8(0) != tag) return false;
    bits = be(1, 8);
    at_ += 9;
    return true;
  }
  bool fixed(unsigned tag, std::int64_t& v) {
    std::uint64_t bits = 0;
    if (!fixed(tag, bits)) return false;
    v = static_cast<std::int64_t>(bits);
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
  bool score(ScannedLog& out) {
    out.scored = false;
    if (byte(0xc0)) return true;
    out.scored = true;
    out.hasMultiplier = false;
    if (!(byte(0x85) && key("ActivityScore") && fixed(0xcb, out.activityScore) && key("Amount") &&
          fixed(0xd3, out.scoreAmount) && key("SubGoalMultiplier"))) {
      return false;
    }
    if (!byte(0xc0)) {
      if (!fixed(0xcb, out.multiplier)) return false;
      out.hasMultiplier = true;
    }
    return key("DailyBonus") && fixed(0xd3, out.dailyBonus) && key("Total") && fixed(0xd3, out.total);
  }

  static constexpr std::int32_t kMaxNanos = 999'999'999;
  std::string_view data_;
  std::size_t at_;
};

}  // namespace tidewren::recordcodec
