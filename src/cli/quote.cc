/*
 * Quotes text for display, walking it one ASCII byte or one UTF-8 sequence at a time. Bytes that
 * do not decode are escaped singly, so any input gives a result and no byte is dropped.
 */
#include "cli/quote.h"

#include <cstdint>
#include <cstdio>

namespace tidewren::cli {
namespace {

// Decodes one UTF-8 sequence at s[i]; gives its code point and length, or length 0 when invalid.
std::pair<std::uint32_t, std::size_t> decodeRune(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  // The lead byte gives the length; a continuation byte (0x80..0xBF) cannot start a sequence and
  // gets 0.
  std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (len == 0 || c >= 0xF5 || i + len > s.size()) return {0, 0};
  // Keeps the payload bits of the lead byte. E2 82 AC starts with 0x2, then grows to 0x82 and
  // 0x20AC.
  std::uint32_t r = c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return {0, 0};
    r = (r << 6) | (b(k) & 0x3F);
  }
  // The smallest code point for each length, indexed by length; anything lower is an overlong
  // form, such as C0 80 for 0.
  static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (r < kMin[len] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {0, 0};
  return {r, len};
}

// Code points above ASCII that are shown escaped: controls, separators, format characters.
bool unprintable(std::uint32_t r) {
  return r <= 0xA0 || r == 0xAD || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) ||
         (r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB) ||
         (r & 0xFFFE) == 0xFFFE;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  char buf[16];
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    auto [r, len] = decodeRune(s, i);
    if (len == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
      // Moves on by one byte, so what follows a broken sequence is read afresh: E2 41 becomes \xe2
      // and then A.
      ++i;
      continue;
    }
    if (unprintable(r)) {
      // The longest escape is ten characters and a NUL, which fits `buf`.
      std::snprintf(buf, sizeof buf, r < 0x10000 ? "\\u%04x" : "\\U%08x", static_cast<unsigned>(r));
      out += buf;
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

}  // namespace tidewren::cli
