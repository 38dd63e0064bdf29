/*
 * Rewrites text byte by byte for the log, passing bytes from 0x80 up unchanged so that UTF-8 text
 * stays readable.
 */
#include "log/log.h"

namespace tidewren::log {

std::string Escape(std::string_view s) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the `< 0x20` test
    // below.
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (b < 0x20 || b == 0x7f) {
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0f]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace tidewren::log
