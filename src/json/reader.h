// Reading request bodies: the first JSON value only, fields bound by key (exact first, then
// case-insensitive), strict JSON types per field. No document tree is built: ParseBody checks
// the text, and readers bind fields straight from it (see json/cursor.h and wire/bind.h).
#pragma once

#include <concepts>
#include <cstdint>
#include <forward_list>
#include <memory>
#include <string>
#include <string_view>

#include "chrono/time.h"
#include "twerrors/twerrors.h"

namespace tidewren::json {

// One JSON value of a body that ParseBody took: its kind and its text, which points into the
// body. Keep the body alive and unchanged while the value (or any value got from it) is in use.
// Thread contract: one thread at a time (Member keeps what it finds in the object).
class Value {
 public:
  enum class Kind : std::uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

  // The JSON null.
  Value() = default;
  // A copy shares the text, not what Member found in it.
  Value(const Value& other) : text_(other.text_), kind_(other.kind_) {}
  Value& operator=(const Value& other);
  Value(Value&&) noexcept = default;
  Value& operator=(Value&&) noexcept = default;

  Kind kind() const { return kind_; }
  // The value's JSON text, exactly as the body gives it.
  std::string_view Text() const { return text_; }

  // Named as nlohmann's document values name them, which the handlers were written against.
  bool is_null() const { return kind_ == Kind::kNull; }
  bool is_boolean() const { return kind_ == Kind::kBool; }
  bool is_number() const { return kind_ == Kind::kNumber; }
  bool is_string() const { return kind_ == Kind::kString; }
  bool is_array() const { return kind_ == Kind::kArray; }
  bool is_object() const { return kind_ == Kind::kObject; }

 private:
  friend class Cursor;
  friend twerrors::Result<Value> ParseBody(std::string_view body);
  friend const Value* Member(const Value& object, std::string_view key);
  // REQUIRES: `text` is one whole JSON value of a body that ParseBody took, of kind `kind`.
  Value(Kind kind, std::string_view text) : text_(text), kind_(kind) {}

  std::string_view text_ = "null";
  Kind kind_ = Kind::kNull;
  // What Member found in this object, so that the pointers it gave stay valid.
  mutable std::unique_ptr<std::forward_list<Value>> found_;
};

// Checks the first JSON value of the body and gives it; what follows it is ignored. The value
// points into `body`. An empty body (or only white space) is 400 "EOF"; malformed JSON is 400
// with the parser's text; nesting deeper than kMaxDepth is 400. A number beyond the range of a
// double is taken here: it is a fault where a reader reads it, and skipped under a key that
// matches no field.
inline constexpr int kMaxDepth = 128;
twerrors::Result<Value> ParseBody(std::string_view body);
// A body given as a temporary string would leave the value pointing at freed memory.
template <class S>
  requires std::same_as<S, std::string>
twerrors::Result<Value> ParseBody(S&& body) = delete;

// True when the keys are equal but for the case of ASCII letters.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// Which member of an object gives a field its value. Offered in member order the members
// whose keys match the field, it takes the last member whose key equals the field's exactly,
// else the last member whose key is the first case-insensitive match met: an object with a
// repeated key binds as though that key stood once, at its first place, with its last value.
class MemberChoice {
 public:
  // Offers a member whose key matches the field (`exact`: byte for byte); true when its value
  // now gives the field's, in place of any offered before.
  [[nodiscard]] bool Offer(std::string_view key, bool exact);

 private:
  bool exact_ = false;    // an exact match was offered
  bool folded_ = false;   // a case-insensitive match was offered and taken
  std::string first_folded_;  // its key
};

// The member of an object for `key`, chosen as MemberChoice does; null when absent, or when
// `object` is no object. The pointer stays valid as long as `object` does. When the value of
// a member whose key matches holds a number beyond the range of a double, that value is given
// instead (the first such), so that reading it gives the fault, as the record readers do.
const Value* Member(const Value& object, std::string_view key);

// Field readers. `field` names the field in the fault text. A JSON null sets the target to its
// empty value. Each fault is a 400 TWError describing it; on a fault the target is unchanged.
// ReadInt takes only an integer literal that fits in 64 bits; ReadDouble any number (every
// spelling of negative zero gives -0); ReadTime an RFC 3339 string of an instant in the years
// 0001 to 9999 in UTC, keeping its offset. A number beyond the range of a double anywhere in
// the value is the fault "invalid JSON: number overflow parsing '<number>'", before any other.
twerrors::Status ReadString(const Value& v, std::string_view field, std::string& out);
twerrors::Status ReadInt(const Value& v, std::string_view field, std::int64_t& out);
twerrors::Status ReadDouble(const Value& v, std::string_view field, double& out);
twerrors::Status ReadBool(const Value& v, std::string_view field, bool& out);
twerrors::Status ReadTime(const Value& v, std::string_view field, chrono::Time& out);

// A 400 TWError `json: cannot unmarshal <got> into field "<field>" of type <want>`
// ("into a value of type <want>" when `field` is empty); the number fault instead when a
// number in `got` lies beyond the range of a double.
twerrors::TWErrorRef TypeFault(const Value& got, std::string_view field, std::string_view want);

}  // namespace tidewren::json
