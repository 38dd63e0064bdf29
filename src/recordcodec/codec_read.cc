// Reading records and index entries from MessagePack.
//
// A direct walk over the bytes: every value is read straight into the record's fields, with
// no intermediate object tree. Besides the forms the encoder writes it accepts the other
// standard forms of each kind (short integers, float 32, every time and container form).
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "recordcodec/codec.h"
#include "recordcodec/log_scan.h"

namespace tidewren::recordcodec {

namespace {

// Deeper than any record; bounds the work on damaged input.
constexpr int kMaxDepth = 32;
constexpr std::uint32_t kMaxNanos = 999'999'999;

// A value of the wrong form; caught where decoding began.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn, gnu::cold, gnu::noinline]] void bad(const char* what) {
  throw DecodeError(std::string("msgpack: ") + what);
}

// Whether the key is that field name (the comparison inlined: keys are matched per field).
[[gnu::always_inline]] inline bool is(std::string_view key, std::string_view name) {
  return key.size() == name.size() && std::memcmp(key.data(), name.data(), name.size()) == 0;
}

// The kinds of value, as far as reading records needs them.
enum class Kind { kNil, kBool, kUint, kInt, kFloat, kStr, kBin, kArray, kMap, kExt };

// One value's head: its kind, and its number, length or element count.
struct Head {
  Kind kind;
  std::uint64_t n = 0;  // the unsigned value, the bit pattern of the signed one, a length or a count
  double f = 0;         // a float's value
  std::int8_t extType = 0;
};

// The server zone's offsets by UTC day, for the times of one decoded value: asking the C
// library for the offset of every time costs hundreds of instructions and a process-wide
// lock each, and a period holds two times per log. The first time of a day is asked for
// alone; once a second one falls on the same day, the day is checked: when its offset is
// the same at its start, middle and end it is taken to have no change, and every further
// time of that day gets that offset without asking. A day with a change asks for each time.
class ZoneMemo {
 public:
  chrono::Time Local(const chrono::Time& t) {
    const std::int64_t day = floorDiv(t.Unix(), kDay);
    Slot& slot = slots_[static_cast<std::size_t>(day) & (kSlots - 1)];
    if (slot.state == State::kEmpty || slot.day != day) {
      slot = Slot{day, 0, State::kSeenOnce};
      return t.Local();
    }
    if (slot.state == State::kSeenOnce) {
      const std::int64_t start = day * kDay;
      const std::int32_t a = chrono::Time(start, 0).Local().Offset();
      const std::int32_t b = chrono::Time(start + kDay / 2, 0).Local().Offset();
      const std::int32_t c = chrono::Time(start + kDay - 1, 0).Local().Offset();
      slot.offset = a;
      slot.state = a == b && b == c ? State::kSteady : State::kChanging;
    }
    return slot.state == State::kSteady ? t.In(slot.offset) : t.Local();
  }

 private:
  static constexpr std::int64_t kDay = 86400;
  static constexpr std::size_t kSlots = 64;
  static std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }
  enum class State : std::uint8_t { kEmpty, kSeenOnce, kSteady, kChanging };
  struct Slot {
    std::int64_t day = 0;
    std::int32_t offset = 0;
    State state = State::kEmpty;
  };
  std::array<Slot, kSlots> slots_{};
};

class Reader {
 public:
  explicit Reader(std::string_view data) : p_(data.data()), end_(data.data() + data.size()), size_(data.size()) {}
  // Shares `zone` with other readers of one answer's values.
  Reader(std::string_view data, ZoneMemo& zone) : Reader(data) { zone_ = &zone; }

  // How many bytes have been read.
  std::size_t Pos() const { return size_ - static_cast<std::size_t>(end_ - p_); }

  // The next value's head, consumed; a text, byte list or extension still has its bytes
  // ahead (take them with Bytes).
  Head Next() {
    const auto c = static_cast<std::uint8_t>(byte());
    if (c <= 0x7f) return {Kind::kUint, c};
    if (c >= 0xe0) return {Kind::kInt, static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(c)))};
    if (c >= 0xa0 && c <= 0xbf) return sized(Kind::kStr, c & 0x1f, "str");
    if (c >= 0x90 && c <= 0x9f) return counted(Kind::kArray, c & 0x0f, "array");
    if (c >= 0x80 && c <= 0x8f) return counted(Kind::kMap, c & 0x0f, "map");
    switch (c) {
      case 0xc0: return {Kind::kNil};
      case 0xc2: return {Kind::kBool, 0};
      case 0xc3: return {Kind::kBool, 1};
      case 0xc4: return sized(Kind::kBin, be(1), "bin");
      case 0xc5: return sized(Kind::kBin, be(2), "bin");
      case 0xc6: return sized(Kind::kBin, be(4), "bin");
      case 0xc7: return ext(be(1));
      case 0xc8: return ext(be(2));
      case 0xc9: return ext(be(4));
      case 0xca: {
        Head h{Kind::kFloat};
        h.f = std::bit_cast<float>(static_cast<std::uint32_t>(be(4)));
        return h;
      }
      case 0xcb: {
        Head h{Kind::kFloat};
        h.f = std::bit_cast<double>(be(8));
        return h;
      }
      case 0xcc: return {Kind::kUint, be(1)};
      case 0xcd: return {Kind::kUint, be(2)};
      case 0xce: return {Kind::kUint, be(4)};
      case 0xcf: return {Kind::kUint, be(8)};
      case 0xd0: return signedHead(static_cast<std::int8_t>(be(1)));
      case 0xd1: return signedHead(static_cast<std::int16_t>(be(2)));
      case 0xd2: return signedHead(static_cast<std::int32_t>(be(4)));
      case 0xd3: return signedHead(static_cast<std::int64_t>(be(8)));
      case 0xd4: return ext(1);
      case 0xd5: return ext(2);
      case 0xd6: return ext(4);
      case 0xd7: return ext(8);
      case 0xd8: return ext(16);
      case 0xd9: return sized(Kind::kStr, be(1), "str");
      case 0xda: return sized(Kind::kStr, be(2), "str");
      case 0xdb: return sized(Kind::kStr, be(4), "str");
      case 0xdc: return counted(Kind::kArray, be(2), "array");
      case 0xdd: return counted(Kind::kArray, be(4), "array");
      case 0xde: return counted(Kind::kMap, be(2), "map");
      case 0xdf: return counted(Kind::kMap, be(4), "map");
      default: bad("parse error");  // 0xc1 is never used
    }
  }

  // The next value, which must be a text (a map's key): its bytes. A short text, the form of
  // every field name, is read in place.
  [[gnu::always_inline]] std::string_view Key() {
    if (p_ != end_) {
      const auto c = static_cast<std::uint8_t>(*p_);
      const std::size_t n = c & 0x1f;
      if (c >= 0xa0 && c <= 0xbf && static_cast<std::size_t>(end_ - p_) > n) {
        const std::string_view key(p_ + 1, n);
        p_ += 1 + n;
        return key;
      }
    }
    const Head key = Next();
    if (key.kind != Kind::kStr) bad("expected a text key");
    return Bytes(key.n);
  }

  // The `n` bytes of a text, byte list or extension whose head was just read.
  std::string_view Bytes(std::uint64_t n) {
    if (n > static_cast<std::uint64_t>(end_ - p_)) bad("unexpected EOF");
    std::string_view out(p_, static_cast<std::size_t>(n));
    p_ += n;
    return out;
  }

  // Steps over the rest of a value whose head was just read.
  void Skip(const Head& h) {
    switch (h.kind) {
      case Kind::kStr:
      case Kind::kBin:
      case Kind::kExt:
        Bytes(h.n);
        return;
      case Kind::kArray:
      case Kind::kMap: {
        Nest nest(*this);
        const std::uint64_t items = h.kind == Kind::kMap ? 2 * h.n : h.n;
        for (std::uint64_t i = 0; i < items; ++i) Skip(Next());
        return;
      }
      default:
        return;
    }
  }

  ZoneMemo& Zone() { return *zone_; }

  // Counts one level of nesting while alive; too deep a value is refused.
  class Nest {
   public:
    explicit Nest(Reader& r) : r_(r) {
      if (++r_.depth_ > kMaxDepth) bad("depth size overflow");
    }
    ~Nest() { --r_.depth_; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

   private:
    Reader& r_;
  };

 private:
  [[gnu::always_inline]] char byte() {
    if (p_ == end_) [[unlikely]] bad("unexpected EOF");
    return *p_++;
  }
  [[gnu::always_inline]] std::uint64_t be(int n) {
    if (end_ - p_ < n) [[unlikely]] bad("unexpected EOF");
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<std::uint8_t>(p_[i]);
    p_ += n;
    return v;
  }
  static Head signedHead(std::int64_t v) {
    if (v >= 0) return {Kind::kUint, static_cast<std::uint64_t>(v)};
    return {Kind::kInt, static_cast<std::uint64_t>(v)};
  }
  // A text or byte list head; no length can exceed the input.
  [[gnu::always_inline]] Head sized(Kind k, std::uint64_t n, const char* what) const {
    if (n > size_) [[unlikely]] overflow(what);
    return {k, n};
  }
  // An array or map head; no value holds more elements than the input has bytes.
  [[gnu::always_inline]] Head counted(Kind k, std::uint64_t n, const char* what) const {
    if (n > size_) [[unlikely]] overflow(what);
    return {k, n};
  }
  Head ext(std::uint64_t n) {
    if (n > size_) bad("ext size overflow");
    Head h{Kind::kExt, n};
    h.extType = static_cast<std::int8_t>(byte());
    return h;
  }

  [[noreturn, gnu::cold, gnu::noinline]] static void overflow(const char* what) {
    bad((std::string(what) + " size overflow").c_str());
  }

  const char* p_;
  const char* const end_;
  const std::size_t size_;
  int depth_ = 0;
  ZoneMemo own_;
  ZoneMemo* zone_ = &own_;
};

// ---- values ----

std::string_view bytesOf(Reader& r, const Head& h) {
  if (h.kind != Kind::kStr && h.kind != Kind::kBin) bad("expected text or bytes");
  return r.Bytes(h.n);
}

void read(Reader& r, const Head& h, std::string& out) {
  if (h.kind == Kind::kNil) {
    out.clear();
    return;
  }
  out.assign(bytesOf(r, h));
}

void read(Reader&, const Head& h, std::int64_t& out) {
  switch (h.kind) {
    case Kind::kNil:
      out = 0;
      return;
    case Kind::kUint:
      if (h.n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) bad("integer overflows int64");
      out = static_cast<std::int64_t>(h.n);
      return;
    case Kind::kInt:
      out = static_cast<std::int64_t>(h.n);
      return;
    default:
      bad("expected an integer");
  }
}

void read(Reader&, const Head& h, double& out) {
  switch (h.kind) {
    case Kind::kNil:
      out = 0;
      return;
    case Kind::kFloat:
      out = h.f;
      return;
    case Kind::kUint:  // other writers put whole numbers in integer form
      out = static_cast<double>(h.n);
      return;
    case Kind::kInt:
      out = static_cast<double>(static_cast<std::int64_t>(h.n));
      return;
    default:
      bad("expected a float");
  }
}

std::uint64_t be(const char* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// A timestamp extension (type -1) in any of its three forms.
void read(Reader& r, const Head& h, chrono::Time& out) {
  if (h.kind == Kind::kNil) {
    out = chrono::Time();
    return;
  }
  if (h.kind != Kind::kExt) bad("expected a time");
  const std::string_view data = r.Bytes(h.n);
  if (h.extType != -1) bad("expected a time");
  const char* p = data.data();
  std::int64_t s;
  std::uint64_t ns;
  switch (data.size()) {
    case 4:
      s = static_cast<std::int64_t>(be(p, 4));
      ns = 0;
      break;
    case 8: {
      const std::uint64_t v = be(p, 8);
      ns = v >> 34;
      s = static_cast<std::int64_t>(v & ((std::uint64_t{1} << 34) - 1));
      break;
    }
    case 12:
      ns = be(p, 4);
      s = static_cast<std::int64_t>(be(p + 4, 8));
      break;
    default:
      bad("expected a time");
  }
  if (ns > kMaxNanos) bad("time with nanoseconds out of range");
  const chrono::Time t(s, static_cast<std::int32_t>(ns));
  out = t.IsZero() ? chrono::Time() : r.Zone().Local(t);
}

// Calls fn(key, head of the value) for each entry of a map; fn reads or skips the value.
template <class Fn>
void eachField(Reader& r, const Head& h, Fn&& fn) {
  if (h.kind != Kind::kMap) bad("expected a map");
  Reader::Nest nest(r);
  for (std::uint64_t i = 0; i < h.n; ++i) {
    const std::string_view k = r.Key();
    fn(k, r.Next());
  }
}

void read(Reader& r, const Head& h, models::SubActivity& s) {
  eachField(r, h, [&](std::string_view k, const Head& v) {
    if (is(k, "ID")) read(r, v, s.ID);
    else if (is(k, "Name")) read(r, v, s.Name);
    else if (is(k, "UnitName")) read(r, v, s.UnitName);
    else if (is(k, "Value")) read(r, v, s.Value);
    else r.Skip(v);
  });
}

void read(Reader& r, const Head& h, models::PeriodSubGoal& s) {
  eachField(r, h, [&](std::string_view k, const Head& v) {
    if (is(k, "ID")) read(r, v, s.ID);
    else if (is(k, "Name")) read(r, v, s.Name);
    else if (is(k, "Multiplier")) read(r, v, s.Multiplier);
    else r.Skip(v);
  });
}

void read(Reader& r, const Head& h, models::PeriodGoal& g);
void read(Reader& r, const Head& h, models::PeriodLog& l);

// A list of records: nil makes it absent; each element is read into a fresh record.
template <class T>
void read(Reader& r, const Head& h, std::optional<std::vector<T>>& out) {
  if (h.kind == Kind::kNil) {
    out.reset();
    return;
  }
  if (h.kind != Kind::kArray) bad("expected a list");
  Reader::Nest nest(r);
  std::vector<T> list(static_cast<std::size_t>(h.n));
  for (T& item : list) {
    const Head e = r.Next();
    if (e.kind != Kind::kNil) read(r, e, item);
  }
  out = std::move(list);
}

// A list of texts: nil keeps the value it had.
void readTexts(Reader& r, const Head& h, std::optional<std::vector<std::string>>& out) {
  if (h.kind == Kind::kNil) return;
  if (h.kind != Kind::kArray) bad("expected a list");
  Reader::Nest nest(r);
  std::vector<std::string> list(static_cast<std::size_t>(h.n));
  for (std::string& item : list) read(r, r.Next(), item);
  out = std::move(list);
}

void read(Reader& r, const Head& h, models::PeriodGoal& g) {
  eachField(r, h, [&](std::string_view k, const Head& v) {
    if (is(k, "ID")) read(r, v, g.ID);
    else if (is(k, "ActivityID")) read(r, v, g.ActivityID);
    else if (is(k, "PointCount")) read(r, v, g.PointCount);
    else if (is(k, "SubGoals")) read(r, v, g.SubGoals);
    else r.Skip(v);
  });
}

void read(Reader& r, const Head& h, models::Score& s) {
  eachField(r, h, [&](std::string_view k, const Head& v) {
    if (is(k, "ActivityScore")) {
      read(r, v, s.ActivityScore);
    } else if (is(k, "Amount")) {
      read(r, v, s.Amount);
    } else if (is(k, "SubGoalMultiplier")) {
      if (v.kind == Kind::kNil) {
        s.SubGoalMultiplier.reset();
      } else {
        double m;
        read(r, v, m);
        s.SubGoalMultiplier = m;
      }
    } else if (is(k, "DailyBonus")) {
      read(r, v, s.DailyBonus);
    } else if (is(k, "Total")) {
      read(r, v, s.Total);
    } else {
      r.Skip(v);
    }
  });
}

void read(Reader& r, const Head& h, models::PeriodLog& l) {
  eachField(r, h, [&](std::string_view k, const Head& v) {
    if (is(k, "Date")) {
      read(r, v, l.Date);
    } else if (is(k, "ID")) {
      read(r, v, l.ID);
    } else if (is(k, "SubActivityID")) {
      read(r, v, l.SubActivityID);
    } else if (is(k, "GoalID")) {
      read(r, v, l.GoalID);
    } else if (is(k, "SubGoalID")) {
      read(r, v, l.SubGoalID);
    } else if (is(k, "Description")) {
      read(r, v, l.Description);
    } else if (is(k, "SubmitTime")) {
      read(r, v, l.SubmitTime);
    } else if (is(k, "Amount")) {
      read(r, v, l.Amount);
    } else if (is(k, "Score")) {
      if (v.kind == Kind::kNil) {
        l.Score.reset();
      } else {
        models::Score s;
        read(r, v, s);
        l.Score = s;
      }
    } else {
      r.Skip(v);
    }
  });
}

// The top-level records are read into a fresh record while noting which fields the value
// holds; only a value read whole is then moved into the caller's record, field by field,
// so that a fault leaves it as it was and fields the value lacks keep their values.

void read(Reader& r, const Head& h, models::User& u, unsigned& seen) {
  eachField(r, h, [&](std::string_view k, const Head& v) {
    if (is(k, "ID")) {
      read(r, v, u.ID), seen |= 1;
    } else if (is(k, "Name")) {
      read(r, v, u.Name), seen |= 2;
    } else if (is(k, "Hash")) {
      if (v.kind == Kind::kNil) {
        u.Hash.reset();
      } else {
        u.Hash = std::string(bytesOf(r, v));
      }
      seen |= 4;
    } else {
      r.Skip(v);
    }
  });
}

void merge(models::User& into, models::User&& from, unsigned seen) {
  if (seen & 1) into.ID = std::move(from.ID);
  if (seen & 2) into.Name = std::move(from.Name);
  if (seen & 4) into.Hash = std::move(from.Hash);
}

void read(Reader& r, const Head& h, models::UserSession& s, unsigned& seen) {
  eachField(r, h, [&](std::string_view k, const Head& v) {
    if (is(k, "ID")) read(r, v, s.ID), seen |= 1;
    else if (is(k, "UserID")) read(r, v, s.UserID), seen |= 2;
    else if (is(k, "Expires")) read(r, v, s.Expires), seen |= 4;
    else r.Skip(v);
  });
}

void merge(models::UserSession& into, models::UserSession&& from, unsigned seen) {
  if (seen & 1) into.ID = std::move(from.ID);
  if (seen & 2) into.UserID = std::move(from.UserID);
  if (seen & 4) into.Expires = from.Expires;
}

void read(Reader& r, const Head& h, models::Activity& a, unsigned& seen) {
  eachField(r, h, [&](std::string_view k, const Head& v) {
    if (is(k, "ID")) read(r, v, a.ID), seen |= 1;
    else if (is(k, "UserID")) read(r, v, a.UserID), seen |= 2;
    else if (is(k, "Name")) read(r, v, a.Name), seen |= 4;
    else if (is(k, "Icon")) read(r, v, a.Icon), seen |= 8;
    else if (is(k, "DailyBonus")) read(r, v, a.DailyBonus), seen |= 16;
    else if (is(k, "SubActivities")) read(r, v, a.SubActivities), seen |= 32;
    else r.Skip(v);
  });
}

void merge(models::Activity& into, models::Activity&& from, unsigned seen) {
  if (seen & 1) into.ID = std::move(from.ID);
  if (seen & 2) into.UserID = std::move(from.UserID);
  if (seen & 4) into.Name = std::move(from.Name);
  if (seen & 8) into.Icon = std::move(from.Icon);
  if (seen & 16) into.DailyBonus = from.DailyBonus;
  if (seen & 32) into.SubActivities = std::move(from.SubActivities);
}

void read(Reader& r, const Head& h, models::Period& p, unsigned& seen) {
  eachField(r, h, [&](std::string_view k, const Head& v) {
    if (is(k, "ID")) {
      read(r, v, p.ID), seen |= 1;
    } else if (is(k, "UserID")) {
      read(r, v, p.UserID), seen |= 2;
    } else if (is(k, "From")) {
      read(r, v, p.From), seen |= 4;
    } else if (is(k, "To")) {
      read(r, v, p.To), seen |= 8;
    } else if (is(k, "Name")) {
      read(r, v, p.Name), seen |= 16;
    } else if (is(k, "Tags")) {
      if (v.kind != Kind::kNil) seen |= 32;  // nil keeps the list it had
      readTexts(r, v, p.Tags);
    } else if (is(k, "Goals")) {
      read(r, v, p.Goals), seen |= 64;
    } else if (is(k, "Logs")) {
      read(r, v, p.Logs), seen |= 128;
    } else {
      r.Skip(v);
    }
  });
}

void merge(models::Period& into, models::Period&& from, unsigned seen) {
  if (seen & 1) into.ID = std::move(from.ID);
  if (seen & 2) into.UserID = std::move(from.UserID);
  if (seen & 4) into.From = from.From;
  if (seen & 8) into.To = from.To;
  if (seen & 16) into.Name = std::move(from.Name);
  if (seen & 32) into.Tags = std::move(from.Tags);
  if (seen & 64) into.Goals = std::move(from.Goals);
  if (seen & 128) into.Logs = std::move(from.Logs);
}

void read(Reader& r, const Head& h, models::Token& t, unsigned& seen) {
  eachField(r, h, [&](std::string_view k, const Head& v) {
    if (is(k, "ID")) {
      read(r, v, t.ID), seen |= 1;
    } else if (is(k, "UserID")) {
      read(r, v, t.UserID), seen |= 2;
    } else if (is(k, "Name")) {
      read(r, v, t.Name), seen |= 4;
    } else if (is(k, "Hash")) {
      read(r, v, t.Hash), seen |= 8;
    } else if (is(k, "Created")) {
      read(r, v, t.Created), seen |= 16;
    } else if (is(k, "Expires")) {
      if (v.kind == Kind::kNil) {
        t.Expires.reset();
      } else {
        chrono::Time e;
        read(r, v, e);
        t.Expires = e;
      }
      seen |= 32;
    } else if (is(k, "LastUsed")) {
      read(r, v, t.LastUsed), seen |= 64;
    } else {
      r.Skip(v);
    }
  });
}

void merge(models::Token& into, models::Token&& from, unsigned seen) {
  if (seen & 1) into.ID = std::move(from.ID);
  if (seen & 2) into.UserID = std::move(from.UserID);
  if (seen & 4) into.Name = std::move(from.Name);
  if (seen & 8) into.Hash = std::move(from.Hash);
  if (seen & 16) into.Created = from.Created;
  if (seen & 32) into.Expires = from.Expires;
  if (seen & 64) into.LastUsed = from.LastUsed;
}

// Copies into `into` the fields of `base` that `seen` does not name.
void fillUnseen(models::Period& into, const models::Period& base, unsigned seen) {
  if (!(seen & 1)) into.ID = base.ID;
  if (!(seen & 2)) into.UserID = base.UserID;
  if (!(seen & 4)) into.From = base.From;
  if (!(seen & 8)) into.To = base.To;
  if (!(seen & 16)) into.Name = base.Name;
  if (!(seen & 32)) into.Tags = base.Tags;
  if (!(seen & 64)) into.Goals = base.Goals;
  if (!(seen & 128)) into.Logs = base.Logs;
  into.ShouldReScore = base.ShouldReScore;
}

// Reads `data` over `into`; `into` changes only when the whole value was read.
template <class T>
Status decode(std::string_view data, T& into) {
  try {
    if (data.empty()) bad("EOF");
    Reader r(data);
    T record;
    unsigned seen = 0;
    read(r, r.Next(), record, seen);
    merge(into, std::move(record), seen);
    return {};
  } catch (const DecodeError& e) {
    return twerrors::Fault(e.what());
  } catch (const std::exception& e) {
    return twerrors::Fault(std::string("msgpack: ") + e.what());
  }
}

// A list of texts or byte lists; nil is an empty list.
Result<std::vector<std::string>> decodeList(std::string_view data) {
  try {
    if (data.empty()) bad("EOF");
    Reader r(data);
    const Head h = r.Next();
    std::vector<std::string> out;
    if (h.kind == Kind::kNil) return out;
    if (h.kind != Kind::kArray) bad("expected a list");
    out.reserve(static_cast<std::size_t>(h.n));
    for (std::uint64_t i = 0; i < h.n; ++i) out.emplace_back(bytesOf(r, r.Next()));
    return out;
  } catch (const DecodeError& e) {
    return twerrors::Fault(e.what());
  } catch (const std::exception& e) {
    return twerrors::Fault(std::string("msgpack: ") + e.what());
  }
}

// A time as `read` gives it.
chrono::Time timeOf(std::int64_t unix, std::int32_t nanos, ZoneMemo& zone) {
  const chrono::Time t(unix, nanos);
  return t.IsZero() ? chrono::Time() : zone.Local(t);
}

// A scanned log as `read` gives it, into a reused log.
void fill(const ScannedLog& s, ZoneMemo& zone, models::PeriodLog& l) {
  l.Date = timeOf(s.dateUnix, s.dateNanos, zone);
  l.ID.assign(s.id);
  l.SubActivityID.assign(s.subActivityID);
  l.GoalID.assign(s.goalID);
  l.SubGoalID.assign(s.subGoalID);
  l.Description.assign(s.description);
  l.SubmitTime = timeOf(s.submitUnix, s.submitNanos, zone);
  l.Amount = s.amount;
  if (!s.scored) {
    l.Score.reset();
    return;
  }
  models::Score score;
  score.ActivityScore = std::bit_cast<double>(s.activityScore);
  score.Amount = s.scoreAmount;
  if (s.hasMultiplier) score.SubGoalMultiplier = std::bit_cast<double>(s.multiplier);
  score.DailyBonus = s.dailyBonus;
  score.Total = s.total;
  l.Score = score;
}

}  // namespace

Status Decode(std::string_view data, models::User& into) { return decode(data, into); }
Status Decode(std::string_view data, models::UserSession& into) { return decode(data, into); }
Status Decode(std::string_view data, models::Activity& into) { return decode(data, into); }
Status Decode(std::string_view data, models::Period& into) { return decode(data, into); }
Status Decode(std::string_view data, models::Token& into) { return decode(data, into); }

Status DecodeOver(std::string_view data, const models::Period& base, models::Period& out) {
  try {
    if (data.empty()) bad("EOF");
    Reader r(data);
    models::Period record;
    unsigned seen = 0;
    read(r, r.Next(), record, seen);
    fillUnseen(record, base, seen);
    out = std::move(record);
    return {};
  } catch (const DecodeError& e) {
    return twerrors::Fault(e.what());
  } catch (const std::exception& e) {
    return twerrors::Fault(std::string("msgpack: ") + e.what());
  }
}

std::optional<std::size_t> LogsAt(std::string_view data) {
  try {
    Reader r(data);
    const Head top = r.Next();
    if (top.kind != Kind::kMap || top.n == 0) return std::nullopt;
    for (std::uint64_t i = 0; i + 1 < top.n; ++i) {
      if (is(r.Key(), "Logs")) return std::nullopt;
      r.Skip(r.Next());
    }
    if (!is(r.Key(), "Logs")) return std::nullopt;
    return r.Pos();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Status DecodeLogs(std::string_view data, std::span<const std::pair<std::size_t, std::size_t>> spans,
                  const std::function<void(const models::PeriodLog&)>& each) {
  try {
    ZoneMemo zone;
    models::PeriodLog log;
    ScannedLog scanned;
    for (const auto& [begin, end] : spans) {
      if (begin > end || end > data.size()) bad("log outside the record");
      const std::string_view bytes = data.substr(begin, end - begin);
      LogScan scan(bytes, 0);
      if (scan.Log(scanned) && scan.At() == bytes.size()) {
        fill(scanned, zone, log);  // the encoder's form, read straight
      } else {
        Reader r(bytes, zone);
        read(r, r.Next(), log);
      }
      each(log);
    }
    return {};
  } catch (const DecodeError& e) {
    return twerrors::Fault(e.what());
  } catch (const std::exception& e) {
    return twerrors::Fault(std::string("msgpack: ") + e.what());
  }
}

Result<std::vector<std::string>> DecodeIDList(std::string_view data) { return decodeList(data); }
Result<std::vector<std::string>> DecodeValueList(std::string_view data) { return decodeList(data); }

}  // namespace tidewren::recordcodec
