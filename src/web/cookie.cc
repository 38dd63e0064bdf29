// The Set-Cookie form of a cookie.
#include "web/internal/escape.h"
#include "web/web.h"

namespace tidewren::web {
namespace {

// An attribute value with the bytes that would end the attribute or the header removed.
std::string Sanitized(std::string_view s) {
  std::string out;
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f || c == ';') continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string Cookie::String() const {
  std::string out = Sanitized(name);
  out.push_back('=');
  out.append(internal::QueryEscape(value));
  if (!path.empty()) {
    out.append("; Path=");
    out.append(Sanitized(path));
  }
  if (max_age > 0) {
    out.append("; Max-Age=");
    out.append(std::to_string(max_age));
  } else if (max_age < 0) {
    out.append("; Max-Age=0");
  }
  if (http_only) out.append("; HttpOnly");
  if (secure) out.append("; Secure");
  if (!same_site.empty()) {
    out.append("; SameSite=");
    out.append(Sanitized(same_site));
  }
  return out;
}

}  // namespace tidewren::web
