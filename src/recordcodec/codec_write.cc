// Writing records and index entries as MessagePack.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "recordcodec/codec.h"

namespace tidewren::recordcodec {

namespace {

// Appends MessagePack values in the fixed forms of the store: lengths and counts in their
// shortest form, integers always as int 64, floats always as float 64.
class Writer {
 public:
  // `expected`: about how many bytes the value takes, so that its buffer rarely grows.
  explicit Writer(std::size_t expected = 256) { grow(expected); }

  std::string Take() {
    buf_.resize(len_);
    return std::move(buf_);
  }

  void Map(std::size_t n) { header(n, 0x80, 16, 0xde, 0xdf); }
  void Array(std::size_t n) { header(n, 0x90, 16, 0xdc, 0xdd); }
  void Nil() { *room(1) = static_cast<char>(0xc0); }
  void Int(std::int64_t v) { tagged(0xd3, static_cast<std::uint64_t>(v), 8); }

  // Always float 64: whole numbers stay floats.
  void Float(double v) { tagged(0xcb, std::bit_cast<std::uint64_t>(v), 8); }

  // A field name: a text of fewer than 32 bytes written into the program, copied as the
  // constant it is.
  template <std::size_t N>
  [[gnu::always_inline]] void Name(const char (&name)[N]) {
    static_assert(N >= 1 && N - 1 < 32, "a field name is a short text");
    char* p = room(N);
    *p = static_cast<char>(0xa0 | (N - 1));
    std::memcpy(p + 1, name, N - 1);
  }

  [[gnu::always_inline]] void Str(std::string_view s) {
    const std::size_t n = s.size();
    if (n >= 32) [[unlikely]] return longStr(s);
    char* p = room(1 + n);
    *p = static_cast<char>(0xa0 | n);
    if (n > 0) std::memcpy(p + 1, s.data(), n);
  }

  void Bin(std::string_view s) {
    const std::size_t n = s.size();
    if (n <= 0xff) {
      tagged(0xc4, n, 1);
    } else if (n <= 0xffff) {
      tagged(0xc5, n, 2);
    } else {
      tagged(0xc6, length(n), 4);
    }
    if (n > 0) std::memcpy(room(n), s.data(), n);
  }

  // The timestamp extension (type -1) in the shortest of its three forms.
  void Time(const chrono::Time& t) {
    const std::int64_t s = t.Unix();
    const auto ns = static_cast<std::uint32_t>(t.Nanos());
    if (s >= 0 && (s >> 34) == 0) {
      if (ns == 0 && (s >> 32) == 0) {
        ext(0xd6, static_cast<std::uint32_t>(s), 4);
        return;
      }
      ext(0xd7, (static_cast<std::uint64_t>(ns) << 34) | static_cast<std::uint64_t>(s), 8);
      return;
    }
    tagged(0xc7, 12, 1);
    *room(1) = static_cast<char>(0xff);
    put(room(4), ns, 4);
    put(room(8), static_cast<std::uint64_t>(s), 8);
  }

 private:
  [[gnu::noinline]] void longStr(std::string_view s) {
    const std::size_t n = s.size();
    if (n <= 0xff) {
      tagged(0xd9, n, 1);
    } else {
      header(n, 0, 0, 0xda, 0xdb);
    }
    std::memcpy(room(n), s.data(), n);
  }
  static std::uint32_t length(std::size_t n) {
    if (n > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("value too long for MessagePack");
    return static_cast<std::uint32_t>(n);
  }
  // The next `n` bytes of the value, to be written. The buffer is kept at its full size and
  // only the bytes up to len_ count, so that writing a byte costs no more than storing it.
  char* room(std::size_t n) {
    if (buf_.size() - len_ < n) [[unlikely]] grow(n);
    char* p = buf_.data() + len_;
    len_ += n;
    return p;
  }
  // The bytes past len_ are left unset: each is written before it counts.
  [[gnu::noinline]] void grow(std::size_t n) {
    buf_.resize_and_overwrite(std::max(2 * buf_.size(), len_ + n), [](char*, std::size_t k) { return k; });
  }
  // Big-endian, the low `n` bytes of `v` at `p`.
  static void put(char* p, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = static_cast<char>(v >> (8 * (n - 1 - i)));
  }
  void tagged(unsigned tag, std::uint64_t v, int n) {
    char* p = room(static_cast<std::size_t>(1 + n));
    p[0] = static_cast<char>(tag);
    put(p + 1, v, n);
  }
  // A fixed ext of type -1 whose `n` data bytes are `v`.
  void ext(unsigned tag, std::uint64_t v, int n) {
    char* p = room(static_cast<std::size_t>(2 + n));
    p[0] = static_cast<char>(tag);
    p[1] = static_cast<char>(0xff);
    put(p + 2, v, n);
  }
  // A count or length: in the tag's low bits below `fix`, else after tag16 or tag32.
  void header(std::size_t n, unsigned fix_tag, std::size_t fix, unsigned tag16, unsigned tag32) {
    if (n < fix) {
      *room(1) = static_cast<char>(fix_tag | n);
    } else if (n <= 0xffff) {
      tagged(tag16, n, 2);
    } else {
      tagged(tag32, length(n), 4);
    }
  }

  std::string buf_;
  std::size_t len_ = 0;
};

void write(Writer& w, const models::SubActivity& s) {
  w.Map(4);
  w.Name("ID"); w.Str(s.ID);
  w.Name("Name"); w.Str(s.Name);
  w.Name("UnitName"); w.Str(s.UnitName);
  w.Name("Value"); w.Float(s.Value);
}

void write(Writer& w, const models::PeriodSubGoal& s) {
  w.Map(3);
  w.Name("ID"); w.Str(s.ID);
  w.Name("Name"); w.Str(s.Name);
  w.Name("Multiplier"); w.Float(s.Multiplier);
}

void write(Writer& w, const std::string& s) { w.Str(s); }

// A list of records, or nil when absent.
template <class T>
void write(Writer& w, const std::optional<std::vector<T>>& list) {
  if (!list) return w.Nil();
  w.Array(list->size());
  for (const T& item : *list) write(w, item);
}

void write(Writer& w, const models::PeriodGoal& g) {
  w.Map(4);
  w.Name("ID"); w.Str(g.ID);
  w.Name("ActivityID"); w.Str(g.ActivityID);
  w.Name("PointCount"); w.Int(g.PointCount);
  w.Name("SubGoals"); write(w, g.SubGoals);
}

void write(Writer& w, const models::Score& s) {
  w.Map(5);
  w.Name("ActivityScore"); w.Float(s.ActivityScore);
  w.Name("Amount"); w.Int(s.Amount);
  w.Name("SubGoalMultiplier");
  if (s.SubGoalMultiplier) {
    w.Float(*s.SubGoalMultiplier);
  } else {
    w.Nil();
  }
  w.Name("DailyBonus"); w.Int(s.DailyBonus);
  w.Name("Total"); w.Int(s.Total);
}

void write(Writer& w, const models::PeriodLog& l) {
  w.Map(9);
  w.Name("Date"); w.Time(l.Date);
  w.Name("ID"); w.Str(l.ID);
  w.Name("SubActivityID"); w.Str(l.SubActivityID);
  w.Name("GoalID"); w.Str(l.GoalID);
  w.Name("SubGoalID"); w.Str(l.SubGoalID);
  w.Name("Description"); w.Str(l.Description);
  w.Name("SubmitTime"); w.Time(l.SubmitTime);
  w.Name("Amount"); w.Int(l.Amount);
  w.Name("Score");
  if (l.Score) {
    write(w, *l.Score);
  } else {
    w.Nil();
  }
}

// About the bytes of a stored period (a log takes some 270), so that its buffer is made once.
std::size_t expectedSize(const models::Period& p) {
  const std::size_t logs = p.Logs ? p.Logs->size() : 0;
  const std::size_t goals = p.Goals ? p.Goals->size() : 0;
  const std::size_t tags = p.Tags ? p.Tags->size() : 0;
  return 256 + 300 * logs + 256 * goals + 32 * tags;
}

// Runs `fill` on a fresh writer; library and size faults become plain errors.
template <class F>
Result<std::string> encode(F&& fill, std::size_t expected = 256) {
  try {
    Writer w(expected);
    fill(w);
    return w.Take();
  } catch (const std::exception& e) {
    return twerrors::Fault(std::string("msgpack: ") + e.what());
  }
}

}  // namespace

Result<std::string> Encode(const models::User& u) {
  return encode([&](Writer& w) {
    w.Map(3);
    w.Name("ID"); w.Str(u.ID);
    w.Name("Name"); w.Str(u.Name);
    w.Name("Hash");
    if (u.Hash) {
      w.Bin(*u.Hash);
    } else {
      w.Nil();
    }
  });
}

Result<std::string> Encode(const models::UserSession& s) {
  return encode([&](Writer& w) {
    w.Map(3);
    w.Name("ID"); w.Str(s.ID);
    w.Name("UserID"); w.Str(s.UserID);
    w.Name("Expires"); w.Time(s.Expires);
  });
}

Result<std::string> Encode(const models::Activity& a) {
  return encode([&](Writer& w) {
    w.Map(6);
    w.Name("ID"); w.Str(a.ID);
    w.Name("UserID"); w.Str(a.UserID);
    w.Name("Name"); w.Str(a.Name);
    w.Name("Icon"); w.Str(a.Icon);
    w.Name("DailyBonus"); w.Int(a.DailyBonus);
    w.Name("SubActivities"); write(w, a.SubActivities);
  });
}

Result<std::string> Encode(const models::Period& p) {
  return encode([&](Writer& w) {
    w.Map(8);
    w.Name("ID"); w.Str(p.ID);
    w.Name("UserID"); w.Str(p.UserID);
    w.Name("From"); w.Time(p.From);
    w.Name("To"); w.Time(p.To);
    w.Name("Name"); w.Str(p.Name);
    w.Name("Tags"); write(w, p.Tags);
    w.Name("Goals"); write(w, p.Goals);
    w.Name("Logs"); write(w, p.Logs);
  }, expectedSize(p));
}

Result<std::string> EncodeLog(const models::PeriodLog& log) {
  return encode([&](Writer& w) { write(w, log); }, 320);
}

Result<std::string> Encode(const models::Token& t) {
  return encode([&](Writer& w) {
    w.Map(7);
    w.Name("ID"); w.Str(t.ID);
    w.Name("UserID"); w.Str(t.UserID);
    w.Name("Name"); w.Str(t.Name);
    w.Name("Hash"); w.Bin(t.Hash);
    w.Name("Created"); w.Time(t.Created);
    w.Name("Expires");
    if (t.Expires) {
      w.Time(*t.Expires);
    } else {
      w.Nil();
    }
    w.Name("LastUsed"); w.Time(t.LastUsed);
  });
}

std::string EncodeIDList(const std::vector<std::string>& ids) {
  Writer w;
  w.Array(ids.size());
  for (const std::string& id : ids) w.Bin(id);
  return w.Take();
}

std::string EncodeValueList(const std::vector<std::string>& values) {
  Writer w;
  w.Array(values.size());
  for (const std::string& v : values) w.Str(v);
  return w.Take();
}

}  // namespace tidewren::recordcodec
