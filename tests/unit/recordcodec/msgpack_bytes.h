// Writing MessagePack bytes in tests: hex text both ways, and short texts.
#pragma once

#include <string>
#include <string_view>

namespace tidewren::recordcodec::testing {

// Bytes from hex text; blanks are ignored ("d3 00 ff").
inline std::string Hex(std::string_view hex) {
  std::string out;
  int hi = -1;
  for (char ch : hex) {
    int v;
    if (ch >= '0' && ch <= '9') v = ch - '0';
    else if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
    else continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<char>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

// Hex text of bytes, two digits per byte joined by blanks.
inline std::string ToHex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// A MessagePack fixstr (texts under 32 bytes).
inline std::string Str(std::string_view s) { return std::string(1, static_cast<char>(0xa0 + s.size())) + std::string(s); }

}  // namespace tidewren::recordcodec::testing
