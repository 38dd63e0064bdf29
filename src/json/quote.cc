#include <array>
#include <cstring>

#include "json/writer.h"

namespace tidewren::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence starting at s[i] (a byte >= 0x80), or 0 when none starts
// there: overlong forms, surrogates, code points above U+10FFFF, stray continuation bytes and
// sequences cut short are all invalid.
std::size_t ValidSequence(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  const std::size_t left = s.size() - i;
  const auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return k < left && b(i + k) >= lo && b(i + k) <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(1)) return 0;
    cp = (c & 0x1Fu) << 6 | (b(i + 1) & 0x3Fu);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2)) return 0;
    cp = (c & 0x0Fu) << 12 | (b(i + 1) & 0x3Fu) << 6 | (b(i + 2) & 0x3Fu);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2) || !cont(3)) return 0;
    cp = (c & 0x07u) << 18 | (b(i + 1) & 0x3Fu) << 12 | (b(i + 2) & 0x3Fu) << 6 | (b(i + 3) & 0x3Fu);
    return 4;
  }
  return 0;
}

// The escape for an ASCII byte, or null when it is written as it is.
constexpr const char* AsciiEscape(unsigned char c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '<': return "\\u003c";
    case '>': return "\\u003e";
    case '&': return "\\u0026";
    default: return nullptr;
  }
}

// True for the ASCII bytes written as they are: the common case, scanned in runs.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = AsciiEscape(static_cast<unsigned char>(c)) == nullptr;
  return plain;
}();

}  // namespace

char* PutQuoted(char* p, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && kPlain[static_cast<unsigned char>(s[i])]) ++i;
  *p++ = '"';
  if (i == s.size()) {
    // Nothing to escape (keys, identifiers, most texts): the bytes at once.
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    p += s.size();
    *p++ = '"';
    return p;
  }
  const auto put = [&p](std::string_view text) {
    std::memcpy(p, text.data(), text.size());
    p += text.size();
  };
  std::size_t run = 0;  // start of the bytes not yet copied
  const auto flush = [&] { put(s.substr(run, i - run)); };
  while (i < s.size()) {
    while (i < s.size() && kPlain[static_cast<unsigned char>(s[i])]) ++i;
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      const char* esc = AsciiEscape(c);
      if (esc == nullptr && c >= 0x20) {
        ++i;
        continue;
      }
      flush();
      if (esc != nullptr) {
        put(esc);
      } else {
        put("\\u00");
        *p++ = kHex[c >> 4];
        *p++ = kHex[c & 0xF];
      }
      run = ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = ValidSequence(s, i, cp);
    if (len == 0) {
      // Each byte that starts no valid sequence becomes one replacement character.
      flush();
      put("\\ufffd");
      run = ++i;
    } else if (cp == 0x2028 || cp == 0x2029) {
      flush();
      put(cp == 0x2028 ? "\\u2028" : "\\u2029");
      run = i += len;
    } else {
      i += len;
    }
  }
  flush();
  *p++ = '"';
  return p;
}

void AppendQuoted(std::string& out, std::string_view s) {
  const std::size_t at = out.size();
  out.resize(at + MaxQuoted(s.size()));
  out.resize(static_cast<std::size_t>(PutQuoted(out.data() + at, s) - out.data()));
}

}  // namespace tidewren::json
