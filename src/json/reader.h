// Reading request bodies: the first JSON value only, fields bound by key
// (exact first, then case-insensitive), strict JSON types per field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "chrono/time.h"
#include "twerrors/twerrors.h"

namespace tidewren::json {

// Objects keep their members in document order (a repeated key keeps its first place and its
// last value), so that Member can give the first case-insensitive match.
using Value = nlohmann::ordered_json;

// Parses the first JSON value of the body; what follows it is ignored.
// An empty body (or only white space) is 400 "EOF"; malformed JSON is 400 with the parser's text;
// nesting deeper than kMaxDepth is 400. A number beyond the range of a double is malformed.
inline constexpr int kMaxDepth = 128;
twerrors::Result<Value> ParseBody(std::string_view body);

// The member of an object for `key`: exact match first, else a case-insensitive one; null when absent.
const Value* Member(const Value& object, std::string_view key);

// Field readers. `field` names the field in the fault text. A JSON null sets the target to its
// empty value. Each fault is a 400 TWError describing it; on a fault the target is unchanged.
// ReadInt takes only an integer literal that fits in 64 bits; ReadDouble any number;
// ReadTime an RFC 3339 string of an instant in the years 0001 to 9999 in UTC, keeping its offset.
twerrors::Status ReadString(const Value& v, std::string_view field, std::string& out);
twerrors::Status ReadInt(const Value& v, std::string_view field, std::int64_t& out);
twerrors::Status ReadDouble(const Value& v, std::string_view field, double& out);
twerrors::Status ReadBool(const Value& v, std::string_view field, bool& out);
twerrors::Status ReadTime(const Value& v, std::string_view field, chrono::Time& out);

// A 400 TWError `json: cannot unmarshal <got> into field "<field>" of type <want>`
// ("into a value of type <want>" when `field` is empty).
twerrors::TWErrorRef TypeFault(const Value& got, std::string_view field, std::string_view want);

}  // namespace tidewren::json
