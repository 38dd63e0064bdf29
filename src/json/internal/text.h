// Passing over and decoding the parts of JSON text that ParseBody has checked. Every function
// here REQUIRES checked text: it does not look for faults.
#pragma once

#include <string>
#include <string_view>

#include "json/reader.h"

namespace tidewren::json::internal {

// The kind of the value whose first byte is `c`.
inline Value::Kind KindOf(char c) {
  switch (c) {
    case '{': return Value::Kind::kObject;
    case '[': return Value::Kind::kArray;
    case '"': return Value::Kind::kString;
    case 't':
    case 'f': return Value::Kind::kBool;
    case 'n': return Value::Kind::kNull;
    default: return Value::Kind::kNumber;
  }
}

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline const char* SkipSpace(const char* p, const char* end) {
  while (p < end && IsSpace(*p)) ++p;
  return p;
}

// From just after a string's opening quote: just after its closing quote.
const char* SkipStringRest(const char* p, const char* end);
// From the first byte of a number: just after its last.
const char* SkipNumber(const char* p, const char* end);
// From the first byte of a value: just after its last.
const char* SkipValue(const char* p, const char* end);

// Appends the text that a string holds, given the bytes between its quotes, with its escapes
// decoded to UTF-8.
void AppendDecoded(std::string& out, std::string_view between_quotes);

// The first number in the text of a value that lies beyond the range of a double; empty when
// there is none.
std::string_view FirstNumberBeyondDouble(std::string_view value);

}  // namespace tidewren::json::internal
