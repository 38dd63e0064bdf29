// Writing records and index entries as MessagePack.
#include <msgpack.hpp>

#include <bit>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "database/drivers/bolt/codec.h"

namespace tidewren::bolt::codec {

namespace {

// Appends MessagePack values in the fixed forms of the store.
class Writer {
 public:
  Writer() : pk_(buf_) {}

  std::string Take() const { return std::string(buf_.data(), buf_.size()); }

  void Map(std::uint32_t n) { pk_.pack_map(n); }
  void Array(std::size_t n) { pk_.pack_array(length(n)); }
  void Nil() { pk_.pack_nil(); }
  void Int(std::int64_t v) { pk_.pack_fix_int64(v); }

  // Always float 64: the packer's own pack_double writes whole numbers as integers.
  void Float(double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    char b[9];
    b[0] = static_cast<char>(0xcb);
    for (int i = 0; i < 8; ++i) b[1 + i] = static_cast<char>(bits >> (56 - 8 * i));
    buf_.write(b, sizeof b);
  }

  void Str(std::string_view s) {
    pk_.pack_str(length(s.size()));
    pk_.pack_str_body(s.data(), length(s.size()));
  }

  void Bin(std::string_view s) {
    pk_.pack_bin(length(s.size()));
    pk_.pack_bin_body(s.data(), length(s.size()));
  }

  // The timestamp extension in the shortest of its three forms.
  void Time(const chrono::Time& t) {
    const std::int64_t s = t.Unix();
    const auto ns = static_cast<std::uint32_t>(t.Nanos());
    char b[12];
    if (s >= 0 && (s >> 34) == 0) {
      if (ns == 0 && (s >> 32) == 0) {
        put(b, static_cast<std::uint32_t>(s), 4);
        pk_.pack_ext(4, -1);
        pk_.pack_ext_body(b, 4);
        return;
      }
      put(b, (static_cast<std::uint64_t>(ns) << 34) | static_cast<std::uint64_t>(s), 8);
      pk_.pack_ext(8, -1);
      pk_.pack_ext_body(b, 8);
      return;
    }
    put(b, ns, 4);
    put(b + 4, static_cast<std::uint64_t>(s), 8);
    pk_.pack_ext(12, -1);
    pk_.pack_ext_body(b, 12);
  }

 private:
  static std::uint32_t length(std::size_t n) {
    if (n > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("value too long for MessagePack");
    return static_cast<std::uint32_t>(n);
  }
  // Big-endian, `n` bytes of `v`.
  static void put(char* out, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<char>(v >> (8 * (n - 1 - i)));
  }

  msgpack::sbuffer buf_;
  msgpack::packer<msgpack::sbuffer> pk_;
};

void write(Writer& w, const models::SubActivity& s) {
  w.Map(4);
  w.Str("ID"); w.Str(s.ID);
  w.Str("Name"); w.Str(s.Name);
  w.Str("UnitName"); w.Str(s.UnitName);
  w.Str("Value"); w.Float(s.Value);
}

void write(Writer& w, const models::PeriodSubGoal& s) {
  w.Map(3);
  w.Str("ID"); w.Str(s.ID);
  w.Str("Name"); w.Str(s.Name);
  w.Str("Multiplier"); w.Float(s.Multiplier);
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
  w.Str("ID"); w.Str(g.ID);
  w.Str("ActivityID"); w.Str(g.ActivityID);
  w.Str("PointCount"); w.Int(g.PointCount);
  w.Str("SubGoals"); write(w, g.SubGoals);
}

void write(Writer& w, const models::Score& s) {
  w.Map(5);
  w.Str("ActivityScore"); w.Float(s.ActivityScore);
  w.Str("Amount"); w.Int(s.Amount);
  w.Str("SubGoalMultiplier");
  if (s.SubGoalMultiplier) {
    w.Float(*s.SubGoalMultiplier);
  } else {
    w.Nil();
  }
  w.Str("DailyBonus"); w.Int(s.DailyBonus);
  w.Str("Total"); w.Int(s.Total);
}

void write(Writer& w, const models::PeriodLog& l) {
  w.Map(9);
  w.Str("Date"); w.Time(l.Date);
  w.Str("ID"); w.Str(l.ID);
  w.Str("SubActivityID"); w.Str(l.SubActivityID);
  w.Str("GoalID"); w.Str(l.GoalID);
  w.Str("SubGoalID"); w.Str(l.SubGoalID);
  w.Str("Description"); w.Str(l.Description);
  w.Str("SubmitTime"); w.Time(l.SubmitTime);
  w.Str("Amount"); w.Int(l.Amount);
  w.Str("Score");
  if (l.Score) {
    write(w, *l.Score);
  } else {
    w.Nil();
  }
}

// Runs `fill` on a fresh writer; library and size faults become plain errors.
template <class F>
Result<std::string> encode(F&& fill) {
  try {
    Writer w;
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
    w.Str("ID"); w.Str(u.ID);
    w.Str("Name"); w.Str(u.Name);
    w.Str("Hash");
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
    w.Str("ID"); w.Str(s.ID);
    w.Str("UserID"); w.Str(s.UserID);
    w.Str("Expires"); w.Time(s.Expires);
  });
}

Result<std::string> Encode(const models::Activity& a) {
  return encode([&](Writer& w) {
    w.Map(6);
    w.Str("ID"); w.Str(a.ID);
    w.Str("UserID"); w.Str(a.UserID);
    w.Str("Name"); w.Str(a.Name);
    w.Str("Icon"); w.Str(a.Icon);
    w.Str("DailyBonus"); w.Int(a.DailyBonus);
    w.Str("SubActivities"); write(w, a.SubActivities);
  });
}

Result<std::string> Encode(const models::Period& p) {
  return encode([&](Writer& w) {
    w.Map(8);
    w.Str("ID"); w.Str(p.ID);
    w.Str("UserID"); w.Str(p.UserID);
    w.Str("From"); w.Time(p.From);
    w.Str("To"); w.Time(p.To);
    w.Str("Name"); w.Str(p.Name);
    w.Str("Tags"); write(w, p.Tags);
    w.Str("Goals"); write(w, p.Goals);
    w.Str("Logs"); write(w, p.Logs);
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

}  // namespace tidewren::bolt::codec
