// A model of reading request bodies that the fuzz target holds the service's readers to: the
// whole body parsed by nlohmann's parser into a document tree (a repeated key keeping its
// first place and last value, nesting capped), then every field looked up in it (exact key
// first, else the first case-insensitive match) and checked in declared order. It takes only
// the bodies nlohmann's parser takes: none with a number beyond the range of a double.
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "json/internal/number_text.h"
#include "chrono/time.h"
#include "json/reader.h"
#include "json/writer.h"
#include "models/activity.h"
#include "models/period.h"
#include "twerrors/twerrors.h"
#include "wire/path.h"

namespace json_model {

using namespace tidewren;
using Tree = nlohmann::ordered_json;
using twerrors::Status;
using wire::Path;

// The parse: the tree, or the 400 text of the fault.
struct Parsed {
  // True only when a value was read to its end; `tree` then holds it and `fault` is empty.
  // Otherwise `tree` is null and `fault` holds the text.
  bool ok = false;
  bool overflow = false;  // the parser stopped at a number beyond the range of a double
  Tree tree;
  std::string fault;
};

// Handler for nlohmann's SAX parser, growing the tree as events arrive. Scalars go through Put,
// containers through Open and Close, and `frames_` holds the containers still open, innermost
// last. An event that returns false stops the parse.
class Builder {
 public:
  using number_integer_t = Tree::number_integer_t;
  using number_unsigned_t = Tree::number_unsigned_t;
  using number_float_t = Tree::number_float_t;
  using string_t = Tree::string_t;
  using binary_t = Tree::binary_t;

  bool null() { return Put(Tree()); }
  bool boolean(bool v) { return Put(Tree(v)); }
  bool number_integer(number_integer_t v) { return Put(Tree(v)); }
  bool number_unsigned(number_unsigned_t v) { return Put(Tree(v)); }
  bool number_float(number_float_t v, const string_t&) { return Put(Tree(v)); }
  bool string(string_t& v) { return Put(Tree(std::move(v))); }
  bool binary(binary_t& v) { return Put(Tree::binary(std::move(v))); }
  bool start_object(std::size_t) { return Open(Tree::object()); }
  bool start_array(std::size_t) { return Open(Tree::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  // A repeated key gets the slot it already has, so the value that follows overwrites the earlier
  // one in place: {"a":1,"b":2,"a":3} ends as a=3, b=2. The scan is linear because ordered_json
  // keeps its members in a vector.
  bool key(string_t& k) {
    Frame& f = frames_.back();
    Tree::object_t::Container& members = f.container->get_ref<Tree::object_t&>();
    std::size_t at = members.size();
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].first == k) at = i;
    }
    if (at == members.size()) members.emplace_back(std::move(k), Tree());
    // Growing the vector may move its members, so this pointer holds only until the next new key.
    // That is enough: the member's value, nested containers included, is complete by then.
    f.pending = &members[at].second;
    return true;
  }
  // Called for faults the parser finds itself, not when an event here returns false, so a stop for
  // depth leaves `what_` empty.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    what_ = ex.what();
    // nlohmann's id for a number that overflows a double.
    overflow_ = ex.id == 406;
    return false;
  }

  // Depth is asked first because that stop also arrives with `ok` false, but without any parser
  // words to describe. Moves the tree out, so it is good for one call per parse.
  Parsed Result(bool ok) {
    Parsed p;
    if (too_deep_) {
      p.fault = "invalid JSON: nesting deeper than " + std::to_string(json::kMaxDepth) + " levels";
    } else if (!ok) {
      p.fault = json::internal::DescribeParserFault(what_);
      p.overflow = overflow_;
    } else {
      p.ok = true;
      p.tree = std::move(root_);
    }
    return p;
  }

 private:
  // An open container. `pending` is the slot key() chose for the next value of an object; it stays
  // null for an array, whose values are appended.
  struct Frame {
    Tree* container;
    Tree* pending = nullptr;
  };
  // Puts a value where the parse stands (root, end of the array, or pending member) and returns
  // its address there, which Open keeps as the new container. The address stays good while that
  // container is open, since its parent gains nothing until it closes.
  Tree* Place(Tree&& v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& f = frames_.back();
    if (f.container->is_array()) {
      auto& elements = f.container->get_ref<Tree::array_t&>();
      elements.push_back(std::move(v));
      return &elements.back();
    }
    *f.pending = std::move(v);
    return f.pending;
  }
  bool Put(Tree&& v) {
    Place(std::move(v));
    return true;
  }
  bool Open(Tree&& v) {
    // The size is the number of containers already open, so exactly kMaxDepth levels pass and the
    // next one stops the parse. With a limit of 3, [[[]]] would pass and [[[[]]]] would not.
    if (static_cast<int>(frames_.size()) >= json::kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    // Place runs before the push, so it still sees the parent as the innermost frame.
    frames_.push_back(Frame{Place(std::move(v))});
    return true;
  }
  // The container was put into its parent when it opened, so closing only drops the frame.
  bool Close() {
    frames_.pop_back();
    return true;
  }

  // The frames point into this tree, so a Builder must stay where it is during a parse.
  Tree root_;
  std::vector<Frame> frames_;
  bool too_deep_ = false;
  bool overflow_ = false;
  std::string what_;
};

// An empty or all-whitespace body is answered with "EOF" before the parser sees it. Parsing is not
// strict: it ends after the first value, so in "{} x" the trailing x is no fault.
inline Parsed Parse(std::string_view body) {
  bool blank = true;
  for (char c : body) blank = blank && (c == ' ' || c == '\t' || c == '\n' || c == '\r');
  if (blank) return Parsed{false, false, Tree(), "EOF"};
  Builder b;
  const bool ok = Tree::sax_parse(body.begin(), body.end(), &b, Tree::input_format_t::json, /*strict=*/false);
  return b.Result(ok);
}

inline bool EqualFold(std::string_view a, std::string_view b) { return json::EqualIgnoringCase(a, b); }

// With key "id", {"ID":"a","id":"b"} gives "b", and {"ID":"a","Id":"b"} gives "a". Null means the
// key is absent; a member holding JSON null comes back as a pointer to that null, and callers
// treat the two differently. The pointer lies inside `object`.
inline const Tree* Member(const Tree& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const Tree* folded = nullptr;
  for (const auto& [k, v] : object.items()) {
    if (k == key) return &v;
    if (folded == nullptr && EqualFold(k, key)) folded = &v;
  }
  return folded;
}

// Integers, unsigned integers and floats all fall to the default, so a fault does not tell them
// apart.
inline const char* KindName(const Tree& v) {
  switch (v.type()) {
    case Tree::value_t::null: return "null";
    case Tree::value_t::boolean: return "bool";
    case Tree::value_t::string: return "string";
    case Tree::value_t::array: return "array";
    case Tree::value_t::object: return "object";
    default: return "number";
  }
}

// An empty path is the body itself, "a value". "[3]" becomes "element [3]", while "[3].name" has a
// dot and is quoted as a field.
inline std::string FieldText(std::string_view field) {
  if (field.empty()) return "a value";
  if (field.front() == '[' && field.find('.') == std::string_view::npos) return "element " + std::string(field);
  std::string out = "field ";
  json::AppendQuoted(out, field);
  return out;
}

// Faults made in this model all pass through here, which gives them the 400 code. The fuzz target
// compares texts verbatim, so the wording must match the readers' exactly.
inline Status Bad(std::string text) { return twerrors::Fail(twerrors::New(400, std::move(text))); }

inline Status TypeFault(const Tree& got, std::string_view field, std::string_view want) {
  return Bad("json: cannot unmarshal " + std::string(KindName(got)) + " into " + FieldText(field) + " of type " +
             std::string(want));
}

// Scalars: the type rules, with the fault naming the field at `at`.
inline Status String(const Tree& v, const Path& at, std::string& out) {
  // Null is no fault for a scalar: it resets the output to its zero value, here and in the readers
  // below.
  if (v.is_null()) return out.clear(), Status{};
  if (!v.is_string()) return TypeFault(v, at.Render(), "string");
  out = v.get<std::string>();
  return {};
}

// The parser's number type decides the case: negative integers that fit are signed, other integers
// up to 64 bits unsigned, and everything else, including longer integers, is a float.
inline Status Int(const Tree& v, const Path& at, std::int64_t& out) {
  switch (v.type()) {
    case Tree::value_t::null: out = 0; return {};
    case Tree::value_t::number_integer: out = v.get<std::int64_t>(); return {};
    case Tree::value_t::number_unsigned: {
      const auto u = v.get<std::uint64_t>();
      // 9223372036854775807 passes; 9223372036854775808 still fits the unsigned type, so the fault
      // can quote its digits.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return Bad("json: number " + std::to_string(u) + " out of range for " + FieldText(at.Render()) +
                   " of type int64");
      }
      out = static_cast<std::int64_t>(u);
      return {};
    }
    case Tree::value_t::number_float: {
      const double d = v.get<double>();
      // A whole value at or beyond 2^63 either way is called out of range: 18446744073709551616 or
      // 1e30. The rest, 1.5 but also 1e3, gets the fraction or exponent fault, even where the
      // value is whole. The lower bound is inclusive because -9223372036854775808 itself arrives
      // as a signed integer, while -9223372036854775809 rounds to it as a float.
      if (d == std::trunc(d) && (d >= 9223372036854775808.0 || d <= -9223372036854775808.0)) {
        return Bad("json: number out of range for " + FieldText(at.Render()) + " of type int64");
      }
      return Bad("json: cannot unmarshal number with a fraction or exponent into " + FieldText(at.Render()) +
                 " of type int64");
    }
    default: return TypeFault(v, at.Render(), "int64");
  }
}

inline Status Double(const Tree& v, const Path& at, double& out) {
  if (v.is_null()) return out = 0, Status{};
  if (!v.is_number()) return TypeFault(v, at.Render(), "float64");
  // Integers are converted too, and rounded beyond 2^53: 9007199254740993 reads as
  // 9007199254740992.
  out = v.get<double>();
  return {};
}

inline Status Time(const Tree& v, const Path& at, chrono::Time& out) {
  if (v.is_null()) return out = chrono::Time(), Status{};
  if (!v.is_string()) return TypeFault(v, at.Render(), "time (an RFC 3339 string)");
  const std::string& text = v.get_ref<const std::string&>();
  auto t = chrono::ParseRFC3339(text);
  if (!t) return Bad("json: cannot read " + FieldText(at.Render()) + " as a time: " + t.error().Text());
  // Checked on the UTC instant, since an offset can carry a valid local time over the edge:
  // 9999-12-31T23:59:59-01:00 is already in year 10000.
  if (t->Unix() < chrono::Time::kZeroUnix || t->Unix() >= 253402300800) {
    std::string quoted;
    // Only the quoted copy is cut, to 64 bytes plus "...", so a long text cannot swell the fault.
    json::AppendQuoted(quoted, text.size() > 64 ? text.substr(0, 64) + "..." : text);
    return Bad("json: cannot read " + FieldText(at.Render()) + " as a time: " + quoted +
               " lies outside the years 0001 to 9999 in UTC");
  }
  out = *t;
  return {};
}

// The one signature shared by scalar and record readers, which lets Field, Optional and ListField
// nest either kind.
template <class T>
using ReadFn = Status (*)(const Tree& v, const Path& at, T& out);

// Fields are read into a fresh T that replaces `out` only when all succeed, so a fault leaves
// `out` untouched and absent fields keep T's defaults. Null resets the record. The field lambdas
// capture nothing, so they convert to the plain function pointer.
template <class T>
Status Record(const Tree& v, const Path& at, T& out, std::string_view type_name,
              Status (*fields)(const Tree& object, const Path& at, T& out)) {
  if (v.is_null()) return out = T{}, Status{};
  if (!v.is_object()) return TypeFault(v, at.Render(), type_name);
  T fresh{};
  if (auto st = fields(v, at, fresh); !st) return st;
  out = std::move(fresh);
  return {};
}

// An absent key leaves `out` alone, while null reaches `read`, which zeroes it. The path takes the
// declared key, so a fault under "NAME" is reported for "name".
template <class T>
Status Field(const Tree& object, const Path& at, std::string_view key, T& out, ReadFn<T> read) {
  const Tree* m = Member(object, key);
  return m == nullptr ? Status{} : read(*m, at.Member(key), out);
}

template <class T>
Status Optional(const Tree& object, const Path& at, std::string_view key, std::optional<T>& out, ReadFn<T> read) {
  const Tree* m = Member(object, key);
  // Absent and null both mean empty here, so `read` never sees a null.
  if (m == nullptr || m->is_null()) return out.reset(), Status{};
  T value{};
  if (auto st = read(*m, at.Member(key), value); !st) return st;
  out = std::move(value);
  return {};
}

// Three outcomes differ: an absent key keeps what `out` held, null empties the optional, and []
// gives a list that is present but has no items. A null element is read as a zero item, so
// ["a",null] as tags gives "a" and "".
template <class T>
Status ListField(const Tree& object, const Path& at, std::string_view key, std::optional<std::vector<T>>& out,
                 ReadFn<T> read) {
  const Tree* m = Member(object, key);
  if (m == nullptr) return {};
  const Path here = at.Member(key);
  if (m->is_null()) return out.reset(), Status{};
  if (!m->is_array()) return TypeFault(*m, here.Render(), "array");
  std::vector<T> items;
  std::size_t i = 0;
  for (const Tree& element : *m) {
    T item{};
    if (auto st = read(element, here.Element(i++), item); !st) return st;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

// Leaves the enclosing field lambda at the first fault, so the order of the TW_TRY lines decides
// which fault is reported.
#define TW_TRY(expr) \
  if (auto st = (expr); !st) return st

// Order follows these lines, not the body: {"value":"x","id":1} is faulted for id. Keys not listed
// are never looked at.
inline Status SubActivity(const Tree& v, const Path& at, models::SubActivity& out) {
  return Record<models::SubActivity>(v, at, out, "SubActivity", [](const Tree& o, const Path& p, auto& r) {
    TW_TRY(Field(o, p, "id", r.ID, String));
    TW_TRY(Field(o, p, "name", r.Name, String));
    TW_TRY(Field(o, p, "unitName", r.UnitName, String));
    return Field(o, p, "value", r.Value, Double);
  });
}

inline Status Activity(const Tree& v, const Path& at, models::Activity& out) {
  return Record<models::Activity>(v, at, out, "Activity", [](const Tree& o, const Path& p, auto& r) {
    TW_TRY(Field(o, p, "id", r.ID, String));
    TW_TRY(Field(o, p, "userId", r.UserID, String));
    TW_TRY(Field(o, p, "name", r.Name, String));
    TW_TRY(Field(o, p, "icon", r.Icon, String));
    TW_TRY(Field(o, p, "dailyBonus", r.DailyBonus, Int));
    return ListField(o, p, "subActivities", r.SubActivities, SubActivity);
  });
}

// Only the multiplier can be missing as such; the other fields fall back to the record's defaults.
inline Status Score(const Tree& v, const Path& at, models::Score& out) {
  return Record<models::Score>(v, at, out, "Score", [](const Tree& o, const Path& p, auto& r) {
    TW_TRY(Field(o, p, "activityScore", r.ActivityScore, Double));
    TW_TRY(Field(o, p, "amount", r.Amount, Int));
    TW_TRY(Optional(o, p, "subGoalMultiplier", r.SubGoalMultiplier, Double));
    TW_TRY(Field(o, p, "dailyBonus", r.DailyBonus, Int));
    return Field(o, p, "total", r.Total, Int);
  });
}

inline Status PeriodSubGoal(const Tree& v, const Path& at, models::PeriodSubGoal& out) {
  return Record<models::PeriodSubGoal>(v, at, out, "PeriodSubGoal", [](const Tree& o, const Path& p, auto& r) {
    TW_TRY(Field(o, p, "id", r.ID, String));
    TW_TRY(Field(o, p, "name", r.Name, String));
    return Field(o, p, "multiplier", r.Multiplier, Double);
  });
}

inline Status PeriodGoal(const Tree& v, const Path& at, models::PeriodGoal& out) {
  return Record<models::PeriodGoal>(v, at, out, "PeriodGoal", [](const Tree& o, const Path& p, auto& r) {
    TW_TRY(Field(o, p, "id", r.ID, String));
    TW_TRY(Field(o, p, "activityId", r.ActivityID, String));
    TW_TRY(Field(o, p, "pointCount", r.PointCount, Int));
    return ListField(o, p, "subGoals", r.SubGoals, PeriodSubGoal);
  });
}

inline Status PeriodLog(const Tree& v, const Path& at, models::PeriodLog& out) {
  return Record<models::PeriodLog>(v, at, out, "PeriodLog", [](const Tree& o, const Path& p, auto& r) {
    TW_TRY(Field(o, p, "date", r.Date, Time));
    TW_TRY(Field(o, p, "id", r.ID, String));
    TW_TRY(Field(o, p, "subActivityId", r.SubActivityID, String));
    TW_TRY(Field(o, p, "goalId", r.GoalID, String));
    TW_TRY(Field(o, p, "subGoalId", r.SubGoalID, String));
    TW_TRY(Field(o, p, "description", r.Description, String));
    TW_TRY(Field(o, p, "submitTime", r.SubmitTime, Time));
    TW_TRY(Field(o, p, "amount", r.Amount, Int));
    // A missing or null score leaves the log without one, while {} gives it a score of default
    // values.
    return Optional(o, p, "score", r.Score, Score);
  });
}

// Checks shape only: a log naming a goal that is not in the list still reads.
inline Status Period(const Tree& v, const Path& at, models::Period& out) {
  return Record<models::Period>(v, at, out, "Period", [](const Tree& o, const Path& p, auto& r) {
    TW_TRY(Field(o, p, "id", r.ID, String));
    TW_TRY(Field(o, p, "userId", r.UserID, String));
    TW_TRY(Field(o, p, "from", r.From, Time));
    TW_TRY(Field(o, p, "to", r.To, Time));
    TW_TRY(Field(o, p, "name", r.Name, String));
    TW_TRY(ListField(o, p, "tags", r.Tags, String));
    TW_TRY(ListField(o, p, "goals", r.Goals, PeriodGoal));
    return ListField(o, p, "logs", r.Logs, PeriodLog);
  });
}

// {} reads as an update with nothing set, and several operations may be set at once. An empty
// "setName" is present and differs from an absent one.
inline Status ActivityUpdate(const Tree& v, const Path& at, models::ActivityUpdate& out) {
  return Record<models::ActivityUpdate>(v, at, out, "ActivityUpdate", [](const Tree& o, const Path& p, auto& r) {
    TW_TRY(Optional(o, p, "addSub", r.AddSub, SubActivity));
    TW_TRY(Optional(o, p, "editSub", r.EditSub, SubActivity));
    TW_TRY(Optional(o, p, "removeSub", r.RemoveSub, String));
    TW_TRY(Optional(o, p, "setName", r.SetName, String));
    TW_TRY(Optional(o, p, "setIcon", r.SetIcon, String));
    return Optional(o, p, "setDailyBonus", r.SetDailyBonus, Int);
  });
}

inline Status PeriodUpdate(const Tree& v, const Path& at, models::PeriodUpdate& out) {
  return Record<models::PeriodUpdate>(v, at, out, "PeriodUpdate", [](const Tree& o, const Path& p, auto& r) {
    TW_TRY(Optional(o, p, "setFrom", r.SetFrom, Time));
    TW_TRY(Optional(o, p, "setTo", r.SetTo, Time));
    TW_TRY(Optional(o, p, "setName", r.SetName, String));
    TW_TRY(Optional(o, p, "addLog", r.AddLog, PeriodLog));
    TW_TRY(Optional(o, p, "removeLog", r.RemoveLog, String));
    TW_TRY(Optional(o, p, "addGoal", r.AddGoal, PeriodGoal));
    TW_TRY(Optional(o, p, "replaceGoal", r.ReplaceGoal, PeriodGoal));
    TW_TRY(Optional(o, p, "removeGoal", r.RemoveGoal, String));
    TW_TRY(Optional(o, p, "addTag", r.AddTag, String));
    return Optional(o, p, "removeTag", r.RemoveTag, String);
  });
}

#undef TW_TRY

// Reads the body of an update request; null gives an empty list. The length is checked before any
// element, so 1001 updates get that fault even if the first is malformed, and exactly 1000 pass.
template <class T>
twerrors::Result<std::vector<T>> UpdateList(const Tree& v, std::string_view type_name, ReadFn<T> read) {
  std::vector<T> out;
  if (v.is_null()) return out;
  if (!v.is_array()) return twerrors::Fail(TypeFault(v, "", "list of " + std::string(type_name)).error());
  if (v.size() > 1000) return twerrors::Fail(Bad("json: a list of updates holds at most 1000 updates").error());
  const Path root = Path::Root();
  std::size_t i = 0;
  for (const Tree& element : v) {
    // Refused here because the record readers would take null as an empty update.
    if (element.is_null()) {
      return twerrors::Fail(Bad("json: update [" + std::to_string(i) + "] of the list is null").error());
    }
    T update{};
    if (auto st = read(element, root.Element(i), update); !st) return twerrors::Fail(st.error());
    out.push_back(std::move(update));
    ++i;
  }
  return out;
}

// The login body: "username" and "password" as texts.
inline Status Login(const Tree& v, std::string& username, std::string& password) {
  // Null leaves both texts as the caller passed them.
  if (v.is_null()) return {};
  if (!v.is_object()) return TypeFault(v, "", "loginRegisterRequest");
  // `username` is written before the password is read, so it may be set even when the result is a
  // fault.
  if (const Tree* m = Member(v, "username")) {
    if (auto st = String(*m, Path::Root().Member("username"), username); !st) return st;
  }
  if (const Tree* m = Member(v, "password")) return String(*m, Path::Root().Member("password"), password);
  return {};
}

}  // namespace json_model
