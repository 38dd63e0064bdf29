/*
 * Moves over JSON text that is known to be well formed, and turns its escapes into UTF-8.
 * SkipValue balances brackets and leaves strings to SkipStringRest, so a bracket inside quotes is
 * not counted. FirstNumberBeyondDouble relies on the same string skipping to tell real numbers
 * from digits in text, and returns a view into its caller's bytes.
 */
#include "json/internal/number_text.h"
#include "json/internal/text.h"

namespace tidewren::json::internal {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Order is not tested: -1.5e+3 is simply seven such bytes.
bool IsNumberByte(char c) { return IsDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // Whatever is left is taken for A to F, so the digit must have been checked before.
  return c - 'A' + 10;
}

// The code unit of the four hex digits at p.
char32_t Hex4(const char* p) {
  return static_cast<char32_t>(HexDigit(p[0]) << 12 | HexDigit(p[1]) << 8 | HexDigit(p[2]) << 4 | HexDigit(p[3]));
}

// The lead byte tells the length and each later byte carries six bits: U+20AC becomes E2 82 AC.
void AppendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

const char* SkipStringRest(const char* p, const char* end) {
  while (end - p >= 8) {
    const std::uint64_t w = LoadWord(p);
    const std::uint64_t marks = BytesEqual(w, '"') | BytesEqual(w, '\\');
    if (marks == 0) {
      p += 8;
      continue;
    }
    // Only the first mark is exact, so the scan acts on that one and loads a new word from there.
    // A closing quote still follows any escape in checked text, which keeps the two-byte step
    // within it.
    p += FirstMarked(marks);
    if (*p == '"') return p + 1;
    p += 2;  // an escape: the backslash and the byte after it (the hex digits of \u hold neither)
  }
  for (; p < end; ++p) {
    if (*p == '"') return p + 1;
    if (*p == '\\') ++p;
  }
  return end;
}

const char* SkipNumber(const char* p, const char* end) {
  while (p < end && IsNumberByte(*p)) ++p;
  return p;
}

const char* SkipValue(const char* p, const char* end) {
  switch (*p) {
    case '"':
      return SkipStringRest(p + 1, end);
    case '{':
    case '[': {
      // One count serves both kinds of bracket, since checked text pairs them properly; the
      // opening one raises it to 1.
      int depth = 0;
      while (p < end) {
        const char c = *p++;
        if (c == '"') {
          p = SkipStringRest(p, end);
        } else if (c == '{' || c == '[') {
          ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
          return p;
        }
      }
      return end;
    }
    case 't':
    case 'n':
      return p + 4;
    case 'f':
      return p + 5;
    default:
      return SkipNumber(p, end);
  }
}

void AppendDecoded(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t slash = s.find('\\', i);
    if (slash == std::string_view::npos) {
      out.append(s, i);
      return;
    }
    out.append(s, i, slash - i);
    const char* e = s.data() + slash + 1;
    i = slash + 2;
    switch (*e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        char32_t cp = Hex4(e + 1);
        i = slash + 6;
        if (cp >= 0xD800 && cp <= 0xDBFF) {  // checked text: "\uDCxx" follows
          cp = 0x10000 + ((cp - 0xD800) << 10) + (Hex4(e + 7) - 0xDC00);
          i = slash + 12;
        }
        AppendUTF8(out, cp);
        break;
      }
      default: out.push_back(*e); break;  // " \ /
    }
  }
}

// In [1,"9e999",-1e400] the string is passed over and -1e400 is returned.
std::string_view FirstNumberBeyondDouble(std::string_view value) {
  const char* p = value.data();
  const char* const end = p + value.size();
  while (p < end) {
    const char c = *p;
    if (c == '"') {
      p = SkipStringRest(p + 1, end);
    } else if (IsDigit(c) || c == '-') {
      const char* last = SkipNumber(p, end);
      const std::string_view literal(p, static_cast<std::size_t>(last - p));
      if (BeyondDouble(literal)) return literal;
      p = last;
    } else {
      ++p;
    }
  }
  return {};
}

}  // namespace tidewren::json::internal
