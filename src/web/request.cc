// Reading headers and cookies of a request.
#include "web/header_text.h"
#include "web/internal/escape.h"
#include "web/web.h"

namespace tidewren::web {
namespace {

// The raw value of the first cookie `name` in one Cookie header ("a=1; b=2"), if any.
std::optional<std::string_view> FindCookie(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    std::size_t semi = header.find(';');
    std::string_view part = TrimBlanks(header.substr(0, semi));
    // Advances before the checks below, so that each `continue` moves on to the next pair.
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    // Only the first '=' separates, so "a=b=c" has the value "b=c".
    std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    if (TrimBlanks(part.substr(0, eq)) != name) continue;
    std::string_view value = TrimBlanks(part.substr(eq + 1));
    // The size check keeps a lone quote from counting as both ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return std::nullopt;
}

}  // namespace

// The view points into `headers` and is good only while they stay unchanged. A missing header and
// an empty one look the same.
std::string_view Request::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoringCase(key, name)) return value;
  }
  return {};
}

std::optional<std::string> Request::Query(std::string_view name) const {
  std::string_view rest = raw_query;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (internal::QueryUnescape(key).value_or(std::string(key)) != name) continue;
    return internal::QueryUnescape(value).value_or(std::string(value));
  }
  return std::nullopt;
}

std::optional<std::string> Request::Cookie(std::string_view name) const {
  // An empty name would otherwise match a part such as "=x".
  if (name.empty()) return std::nullopt;
  for (const auto& [key, value] : headers) {
    if (!EqualsIgnoringCase(key, "Cookie")) continue;
    if (std::optional<std::string_view> raw = FindCookie(value, name)) {
      // The first match settles the answer, even when it does not decode; later Cookie headers are
      // not tried.
      return internal::QueryUnescape(*raw).value_or(std::string());
    }
  }
  return std::nullopt;
}

}  // namespace tidewren::web
