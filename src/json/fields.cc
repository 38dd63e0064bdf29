#include <cmath>
#include <limits>

#include "json/reader.h"
#include "json/writer.h"

namespace tidewren::json {

namespace {

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The JSON type name of a value, as fault texts show it.
const char* KindName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "bool";
    case Value::value_t::string: return "string";
    case Value::value_t::array: return "array";
    case Value::value_t::object: return "object";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: return "number";
    default: return "value";
  }
}

// "field "<path>"", "element [i]" for an element of the body's own list, "a value" for the body.
std::string FieldText(std::string_view field) {
  if (field.empty()) return "a value";
  if (field.front() == '[' && field.find('.') == std::string_view::npos) return "element " + std::string(field);
  std::string out = "field ";
  AppendQuoted(out, field);
  return out;
}

twerrors::Status Bad(std::string text) { return twerrors::Fail(twerrors::New(400, std::move(text))); }

// Unix seconds of 0001-01-01T00:00:00Z and of 10000-01-01T00:00:00Z.
constexpr std::int64_t kFirstInstant = chrono::Time::kZeroUnix;
constexpr std::int64_t kPastLastInstant = 253402300800;

}  // namespace

const Value* Member(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const Value* folded = nullptr;
  for (const auto& [k, v] : object.items()) {
    if (k == key) return &v;
    if (folded == nullptr && EqualFoldASCII(k, key)) folded = &v;
  }
  return folded;
}

twerrors::TWErrorRef TypeFault(const Value& got, std::string_view field, std::string_view want) {
  return twerrors::New(400, "json: cannot unmarshal " + std::string(KindName(got)) + " into " + FieldText(field) +
                                " of type " + std::string(want));
}

twerrors::Status ReadString(const Value& v, std::string_view field, std::string& out) {
  if (v.is_null()) {
    out.clear();
    return {};
  }
  if (!v.is_string()) return twerrors::Fail(TypeFault(v, field, "string"));
  out = v.get_ref<const Value::string_t&>();
  return {};
}

twerrors::Status ReadInt(const Value& v, std::string_view field, std::int64_t& out) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  switch (v.type()) {
    case Value::value_t::null:
      out = 0;
      return {};
    case Value::value_t::number_integer:
      out = v.get<std::int64_t>();
      return {};
    case Value::value_t::number_unsigned: {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(kMax)) {
        return Bad("json: number " + std::to_string(u) + " out of range for " + FieldText(field) + " of type int64");
      }
      out = static_cast<std::int64_t>(u);
      return {};
    }
    case Value::value_t::number_float: {
      // The parser gives integer literals beyond 64 bits as floating point; one just below
      // INT64_MIN rounds to -2^63 itself.
      const double d = v.get<double>();
      if (d == std::trunc(d) && (d >= 9223372036854775808.0 || d <= -9223372036854775808.0)) {
        return Bad("json: number out of range for " + FieldText(field) + " of type int64");
      }
      return Bad("json: cannot unmarshal number with a fraction or exponent into " + FieldText(field) +
                 " of type int64");
    }
    default:
      return twerrors::Fail(TypeFault(v, field, "int64"));
  }
}

twerrors::Status ReadDouble(const Value& v, std::string_view field, double& out) {
  if (v.is_null()) {
    out = 0;
    return {};
  }
  if (!v.is_number()) return twerrors::Fail(TypeFault(v, field, "float64"));
  const double d = v.get<double>();
  if (!std::isfinite(d)) return Bad("json: number out of range for " + FieldText(field) + " of type float64");
  out = d;
  return {};
}

twerrors::Status ReadBool(const Value& v, std::string_view field, bool& out) {
  if (v.is_null()) {
    out = false;
    return {};
  }
  if (!v.is_boolean()) return twerrors::Fail(TypeFault(v, field, "bool"));
  out = v.get<bool>();
  return {};
}

twerrors::Status ReadTime(const Value& v, std::string_view field, chrono::Time& out) {
  if (v.is_null()) {
    out = chrono::Time();
    return {};
  }
  if (!v.is_string()) return twerrors::Fail(TypeFault(v, field, "time (an RFC 3339 string)"));
  const std::string& text = v.get_ref<const Value::string_t&>();
  auto t = chrono::ParseRFC3339(text);
  if (!t) return Bad("json: cannot read " + FieldText(field) + " as a time: " + t.error().Text());
  // Only instants of the years 0001 to 9999 in UTC are taken: each of them can always be
  // written back (in UTC at worst), whatever zone it comes to be shown in.
  if (t->Unix() < kFirstInstant || t->Unix() >= kPastLastInstant) {
    std::string quoted;
    AppendQuoted(quoted, text.size() > 64 ? text.substr(0, 64) + "..." : text);
    return Bad("json: cannot read " + FieldText(field) + " as a time: " + quoted +
               " lies outside the years 0001 to 9999 in UTC");
  }
  out = *t;
  return {};
}

}  // namespace tidewren::json
