// Reading records and index entries from MessagePack.
#include <msgpack.hpp>

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "database/drivers/bolt/codec.h"

namespace tidewren::bolt::codec {

namespace {

using msgpack::object;
namespace type = msgpack::type;

// Deeper than any record; bounds the work on damaged input.
constexpr std::size_t kMaxDepth = 32;
constexpr std::uint32_t kMaxNanos = 999'999'999;

// A value of the wrong form; caught where decoding began.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void bad(const std::string& what) { throw DecodeError("msgpack: " + what); }

// The whole value, with every size claimed by the input bounded by the input's length.
msgpack::object_handle parse(std::string_view data) {
  if (data.empty()) throw DecodeError("EOF");
  const std::size_t n = data.size();
  const msgpack::unpack_limit limit(n, n, n, n, n, kMaxDepth);
  std::size_t off = 0;
  try {
    return msgpack::unpack(data.data(), n, off, nullptr, nullptr, limit);
  } catch (const msgpack::insufficient_bytes&) {
    throw DecodeError("unexpected EOF");
  }
}

std::string_view bytes(const object& o) {
  if (o.type == type::STR) return {o.via.str.ptr, o.via.str.size};
  if (o.type == type::BIN) return {o.via.bin.ptr, o.via.bin.size};
  bad("expected text or bytes");
}

void read(const object& o, std::string& out) {
  if (o.type == type::NIL) {
    out.clear();
    return;
  }
  out.assign(bytes(o));
}

void read(const object& o, std::int64_t& out) {
  switch (o.type) {
    case type::NIL:
      out = 0;
      return;
    case type::POSITIVE_INTEGER:
      if (o.via.u64 > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) bad("integer overflows int64");
      out = static_cast<std::int64_t>(o.via.u64);
      return;
    case type::NEGATIVE_INTEGER:
      out = o.via.i64;
      return;
    default:
      bad("expected an integer");
  }
}

void read(const object& o, double& out) {
  switch (o.type) {
    case type::NIL:
      out = 0;
      return;
    case type::FLOAT32:
    case type::FLOAT64:
      out = o.via.f64;
      return;
    case type::POSITIVE_INTEGER:  // other writers put whole numbers in integer form
      out = static_cast<double>(o.via.u64);
      return;
    case type::NEGATIVE_INTEGER:
      out = static_cast<double>(o.via.i64);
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
void read(const object& o, chrono::Time& out) {
  if (o.type == type::NIL) {
    out = chrono::Time();
    return;
  }
  if (o.type != type::EXT || o.via.ext.type() != -1) bad("expected a time");
  const char* p = o.via.ext.data();
  std::int64_t s;
  std::uint64_t ns;
  switch (o.via.ext.size) {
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
  out = t.IsZero() ? chrono::Time() : t.Local();
}

void read(const object& o, models::SubActivity& s);
void read(const object& o, models::PeriodSubGoal& s);
void read(const object& o, models::PeriodGoal& g);
void read(const object& o, models::Score& s);
void read(const object& o, models::PeriodLog& l);

// Calls fn(key, value) for each entry of a map.
template <class Fn>
void eachField(const object& o, Fn&& fn) {
  if (o.type != type::MAP) bad("expected a map");
  for (std::uint32_t i = 0; i < o.via.map.size; ++i) {
    const msgpack::object_kv& kv = o.via.map.ptr[i];
    if (kv.key.type != type::STR) bad("expected a text key");
    fn(std::string_view(kv.key.via.str.ptr, kv.key.via.str.size), kv.val);
  }
}

void read(const object& o, models::SubActivity& s) {
  eachField(o, [&](std::string_view k, const object& v) {
    if (k == "ID") read(v, s.ID);
    else if (k == "Name") read(v, s.Name);
    else if (k == "UnitName") read(v, s.UnitName);
    else if (k == "Value") read(v, s.Value);
  });
}

void read(const object& o, models::PeriodSubGoal& s) {
  eachField(o, [&](std::string_view k, const object& v) {
    if (k == "ID") read(v, s.ID);
    else if (k == "Name") read(v, s.Name);
    else if (k == "Multiplier") read(v, s.Multiplier);
  });
}

// A list of records: nil makes it absent; each element is read into a fresh record.
template <class T>
void read(const object& o, std::optional<std::vector<T>>& out) {
  if (o.type == type::NIL) {
    out.reset();
    return;
  }
  if (o.type != type::ARRAY) bad("expected a list");
  std::vector<T> list(o.via.array.size);
  for (std::uint32_t i = 0; i < o.via.array.size; ++i) {
    if (o.via.array.ptr[i].type != type::NIL) read(o.via.array.ptr[i], list[i]);
  }
  out = std::move(list);
}

// A list of texts: nil keeps the value it had.
void readTexts(const object& o, std::optional<std::vector<std::string>>& out) {
  if (o.type == type::NIL) return;
  if (o.type != type::ARRAY) bad("expected a list");
  std::vector<std::string> list(o.via.array.size);
  for (std::uint32_t i = 0; i < o.via.array.size; ++i) read(o.via.array.ptr[i], list[i]);
  out = std::move(list);
}

void read(const object& o, models::PeriodGoal& g) {
  eachField(o, [&](std::string_view k, const object& v) {
    if (k == "ID") read(v, g.ID);
    else if (k == "ActivityID") read(v, g.ActivityID);
    else if (k == "PointCount") read(v, g.PointCount);
    else if (k == "SubGoals") read(v, g.SubGoals);
  });
}

void read(const object& o, models::Score& s) {
  eachField(o, [&](std::string_view k, const object& v) {
    if (k == "ActivityScore") {
      read(v, s.ActivityScore);
    } else if (k == "Amount") {
      read(v, s.Amount);
    } else if (k == "SubGoalMultiplier") {
      if (v.type == type::NIL) {
        s.SubGoalMultiplier.reset();
      } else {
        double m;
        read(v, m);
        s.SubGoalMultiplier = m;
      }
    } else if (k == "DailyBonus") {
      read(v, s.DailyBonus);
    } else if (k == "Total") {
      read(v, s.Total);
    }
  });
}

void read(const object& o, models::PeriodLog& l) {
  eachField(o, [&](std::string_view k, const object& v) {
    if (k == "Date") {
      read(v, l.Date);
    } else if (k == "ID") {
      read(v, l.ID);
    } else if (k == "SubActivityID") {
      read(v, l.SubActivityID);
    } else if (k == "GoalID") {
      read(v, l.GoalID);
    } else if (k == "SubGoalID") {
      read(v, l.SubGoalID);
    } else if (k == "Description") {
      read(v, l.Description);
    } else if (k == "SubmitTime") {
      read(v, l.SubmitTime);
    } else if (k == "Amount") {
      read(v, l.Amount);
    } else if (k == "Score") {
      if (v.type == type::NIL) {
        l.Score.reset();
      } else {
        models::Score s;
        read(v, s);
        l.Score = s;
      }
    }
  });
}

void read(const object& o, models::User& u) {
  eachField(o, [&](std::string_view k, const object& v) {
    if (k == "ID") {
      read(v, u.ID);
    } else if (k == "Name") {
      read(v, u.Name);
    } else if (k == "Hash") {
      if (v.type == type::NIL) {
        u.Hash.reset();
      } else {
        u.Hash = std::string(bytes(v));
      }
    }
  });
}

void read(const object& o, models::UserSession& s) {
  eachField(o, [&](std::string_view k, const object& v) {
    if (k == "ID") read(v, s.ID);
    else if (k == "UserID") read(v, s.UserID);
    else if (k == "Expires") read(v, s.Expires);
  });
}

void read(const object& o, models::Activity& a) {
  eachField(o, [&](std::string_view k, const object& v) {
    if (k == "ID") read(v, a.ID);
    else if (k == "UserID") read(v, a.UserID);
    else if (k == "Name") read(v, a.Name);
    else if (k == "Icon") read(v, a.Icon);
    else if (k == "DailyBonus") read(v, a.DailyBonus);
    else if (k == "SubActivities") read(v, a.SubActivities);
  });
}

void read(const object& o, models::Period& p) {
  eachField(o, [&](std::string_view k, const object& v) {
    if (k == "ID") read(v, p.ID);
    else if (k == "UserID") read(v, p.UserID);
    else if (k == "From") read(v, p.From);
    else if (k == "To") read(v, p.To);
    else if (k == "Name") read(v, p.Name);
    else if (k == "Tags") readTexts(v, p.Tags);
    else if (k == "Goals") read(v, p.Goals);
    else if (k == "Logs") read(v, p.Logs);
  });
}

// Reads `data` over a copy of `into`; `into` changes only when the whole value was read.
template <class T>
Status decode(std::string_view data, T& into) {
  try {
    msgpack::object_handle h = parse(data);
    T record = into;
    read(h.get(), record);
    into = std::move(record);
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
    msgpack::object_handle h = parse(data);
    const object& o = h.get();
    std::vector<std::string> out;
    if (o.type == type::NIL) return out;
    if (o.type != type::ARRAY) bad("expected a list");
    out.reserve(o.via.array.size);
    for (std::uint32_t i = 0; i < o.via.array.size; ++i) out.emplace_back(bytes(o.via.array.ptr[i]));
    return out;
  } catch (const DecodeError& e) {
    return twerrors::Fault(e.what());
  } catch (const std::exception& e) {
    return twerrors::Fault(std::string("msgpack: ") + e.what());
  }
}

}  // namespace

Status Decode(std::string_view data, models::User& into) { return decode(data, into); }
Status Decode(std::string_view data, models::UserSession& into) { return decode(data, into); }
Status Decode(std::string_view data, models::Activity& into) { return decode(data, into); }
Status Decode(std::string_view data, models::Period& into) { return decode(data, into); }

Result<std::vector<std::string>> DecodeIDList(std::string_view data) { return decodeList(data); }
Result<std::vector<std::string>> DecodeValueList(std::string_view data) { return decodeList(data); }

}  // namespace tidewren::bolt::codec
