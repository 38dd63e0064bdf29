#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "json/cursor.h"
#include "json/internal/number_text.h"
#include "json/internal/text.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tidewren::json {

namespace {

char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The JSON type name of a value, as fault texts show it.
const char* KindName(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull: return "null";
    case Value::Kind::kBool: return "bool";
    case Value::Kind::kString: return "string";
    case Value::Kind::kArray: return "array";
    case Value::Kind::kObject: return "object";
    case Value::Kind::kNumber: return "number";
  }
  return "value";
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

twerrors::Status Mismatch(const Value& v, std::string_view field, std::string_view want) {
  return twerrors::Fail(TypeFault(v, field, want));
}

// The text a string value holds.
std::string Decoded(const Value& v) {
  std::string out;
  internal::AppendDecoded(out, v.Text().substr(1, v.Text().size() - 2));
  return out;
}

// An integer literal that fits in 64 bits, or the fault of the literal in an int64 field.
twerrors::Status IntFromLiteral(std::string_view literal, std::string_view field, std::int64_t& out) {
  const char* first = literal.data();
  const char* last = first + literal.size();
  if (literal.find_first_of(".eE") == std::string_view::npos) {
    // Read as nlohmann reads integer literals: signed when negative, else unsigned; one beyond
    // 64 bits then as a floating-point number.
    if (literal.front() == '-') {
      std::int64_t v = 0;
      if (std::from_chars(first, last, v).ec == std::errc()) {
        out = v;
        return {};
      }
    } else {
      std::uint64_t u = 0;
      if (std::from_chars(first, last, u).ec == std::errc()) {
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return Bad("json: number " + std::to_string(u) + " out of range for " + FieldText(field) + " of type int64");
        }
        out = static_cast<std::int64_t>(u);
        return {};
      }
    }
  }
  double d = 0;
  if (!internal::ToDouble(literal, d)) return twerrors::Fail(internal::NumberBeyondDouble(literal));
  // A literal just below INT64_MIN rounds to -2^63 itself.
  if (d == std::trunc(d) && (d >= 9223372036854775808.0 || d <= -9223372036854775808.0)) {
    return Bad("json: number out of range for " + FieldText(field) + " of type int64");
  }
  return Bad("json: cannot unmarshal number with a fraction or exponent into " + FieldText(field) + " of type int64");
}

// Unix seconds of 0001-01-01T00:00:00Z and of 10000-01-01T00:00:00Z.
constexpr std::int64_t kFirstInstant = chrono::Time::kZeroUnix;
constexpr std::int64_t kPastLastInstant = 253402300800;

}  // namespace

Value& Value::operator=(const Value& other) {
  text_ = other.text_;
  kind_ = other.kind_;
  found_.reset();
  return *this;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  }
  return true;
}

bool MemberChoice::Offer(std::string_view key, bool exact) {
  if (exact) {
    exact_ = true;
    return true;
  }
  if (exact_) return false;
  if (folded_) return key == first_folded_;
  folded_ = true;
  first_folded_ = key;
  return true;
}

const Value* Member(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  Cursor in(object);
  in.EnterObject();
  MemberChoice choice;
  std::optional<Value> chosen;
  std::optional<Value> beyond;  // the first value of a matching key that holds a number out of range
  std::string_view k;
  while (in.NextMember(k)) {
    const bool exact = k == key;
    if (!exact && !EqualIgnoringCase(k, key)) {
      in.Skip();
      continue;
    }
    const bool taken = choice.Offer(k, exact);
    Value v = in.TakeAsIs();
    if (!beyond && !internal::FirstNumberBeyondDouble(v.Text()).empty()) beyond = v;
    if (taken) chosen = std::move(v);
  }
  if (beyond) chosen = std::move(beyond);
  if (!chosen) return nullptr;
  if (!object.found_) object.found_ = std::make_unique<std::forward_list<Value>>();
  object.found_->push_front(std::move(*chosen));
  return &object.found_->front();
}

twerrors::TWErrorRef TypeFault(const Value& got, std::string_view field, std::string_view want) {
  if (const std::string_view beyond = internal::FirstNumberBeyondDouble(got.Text()); !beyond.empty()) {
    return internal::NumberBeyondDouble(beyond);
  }
  return twerrors::New(400, "json: cannot unmarshal " + std::string(KindName(got)) + " into " + FieldText(field) +
                                " of type " + std::string(want));
}

twerrors::Status ReadString(const Value& v, std::string_view field, std::string& out) {
  if (v.is_null()) {
    out.clear();
    return {};
  }
  if (!v.is_string()) return Mismatch(v, field, "string");
  out.clear();
  internal::AppendDecoded(out, v.Text().substr(1, v.Text().size() - 2));
  return {};
}

twerrors::Status ReadInt(const Value& v, std::string_view field, std::int64_t& out) {
  if (v.is_null()) {
    out = 0;
    return {};
  }
  if (!v.is_number()) return Mismatch(v, field, "int64");
  return IntFromLiteral(v.Text(), field, out);
}

twerrors::Status ReadDouble(const Value& v, std::string_view field, double& out) {
  if (v.is_null()) {
    out = 0;
    return {};
  }
  if (!v.is_number()) return Mismatch(v, field, "float64");
  double d = 0;
  if (!internal::ToDouble(v.Text(), d)) return twerrors::Fail(internal::NumberBeyondDouble(v.Text()));
  out = d;
  return {};
}

twerrors::Status ReadBool(const Value& v, std::string_view field, bool& out) {
  if (v.is_null()) {
    out = false;
    return {};
  }
  if (!v.is_boolean()) return Mismatch(v, field, "bool");
  out = v.Text().front() == 't';
  return {};
}

twerrors::Status ReadTime(const Value& v, std::string_view field, chrono::Time& out) {
  if (v.is_null()) {
    out = chrono::Time();
    return {};
  }
  if (!v.is_string()) return Mismatch(v, field, "time (an RFC 3339 string)");
  const std::string text = Decoded(v);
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
