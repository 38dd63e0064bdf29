// The values of JSON number literals, read exactly as nlohmann's parser reads them.
#pragma once

#include <string_view>

#include "twerrors/twerrors.h"

namespace tidewren::json::internal {

// The literal's value as a double, rounded to nearest as strtod rounds it (a value too small
// for a double gives a zero of its sign). False, leaving `out`, when it lies beyond the range.
[[nodiscard]] bool ToDouble(std::string_view literal, double& out);

// True when the literal lies beyond the range of a double; cheap for the usual literals.
bool BeyondDouble(std::string_view literal);

// The fault of such a literal where it is read: 400 "invalid JSON: number overflow parsing
// '<literal>'", the text nlohmann's parser gives it.
twerrors::TWErrorRef NumberBeyondDouble(std::string_view literal);

// The text of a 400 answer for a fault that nlohmann's parser describes as `what`: its
// "[json.exception...]" tag dropped, cut to a readable length, after "invalid JSON: ";
// "unexpected end of JSON input" for any fault at the end of the input.
std::string DescribeParserFault(const std::string& what);

}  // namespace tidewren::json::internal
