/*
 * Percent-encodes and decodes text in a query form and a path form. They differ in the space,
 * which the query form writes as '+' and the path form as %20, and in the punctuation the path
 * form leaves alone. Decoding gives raw bytes, without checking that they form valid text, and
 * yields nullopt on a malformed escape.
 */
#include "web/internal/escape.h"

namespace tidewren::web::internal {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsUnreserved(unsigned char b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
         b == '_' || b == '.' || b == '~';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendEscaped(std::string& out, unsigned char b) {
  out.push_back('%');
  // The high four bits come first: 0xE9 becomes "%E9".
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0x0f]);
}

// Decodes %XX sequences, and '+' as a space when `plus_is_space`.
std::optional<std::string> Unescape(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must be there: "%4" has size 2 and fails at i = 0, while "%41" has size 3 and
      // gives 4 * 16 + 1 = 65, 'A'.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexValue(s[i + 1]);
      int lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string QueryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Unsigned, so that bytes from 0x80 up do not turn negative and index outside kHex.
  for (unsigned char b : s) {
    if (IsUnreserved(b)) {
      out.push_back(static_cast<char>(b));
    } else if (b == ' ') {
      out.push_back('+');
    } else {
      AppendEscaped(out, b);
    }
  }
  return out;
}

std::optional<std::string> QueryUnescape(std::string_view s) { return Unescape(s, true); }

std::optional<std::string> PathUnescape(std::string_view s) { return Unescape(s, false); }

std::string PathEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char b : s) {
    bool keep = IsUnreserved(b);
    switch (b) {
      // '/' stays, so a whole path can be passed, but a slash inside a segment is not told apart
      // from a separator.
      case '/': case '$': case '&': case '+': case ',': case ':': case ';': case '=': case '@':
        keep = true;
        break;
      default:
        break;
    }
    if (keep) {
      out.push_back(static_cast<char>(b));
    } else {
      AppendEscaped(out, b);
    }
  }
  return out;
}

}  // namespace tidewren::web::internal
