// Passing over and decoding the parts of JSON text that ParseBody has checked. Every function
// here REQUIRES checked text: it does not look for faults.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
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

// Eight bytes at a time: the bytes at p as one word, first byte lowest.
inline std::uint64_t LoadWord(const void* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}
inline constexpr std::uint64_t kEachByte = 0x0101010101010101;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080;
// The high bit set in the bytes of `w` below `n` (n <= 0x80); exact up to the first such byte.
inline std::uint64_t BytesBelow(std::uint64_t w, std::uint8_t n) { return (w - kEachByte * n) & ~w & kHighBits; }
// The high bit set in the bytes of `w` equal to `c`; exact up to the first such byte.
inline std::uint64_t BytesEqual(std::uint64_t w, std::uint8_t c) { return BytesBelow(w ^ (kEachByte * c), 1); }
// The place of the first byte that a mask of such high bits marks.
inline int FirstMarked(std::uint64_t mask) { return std::countr_zero(mask) / 8; }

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
