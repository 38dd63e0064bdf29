#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "json/internal/number_text.h"

namespace tidewren::json::internal {

namespace {

// Longest parser message passed on to the client.
constexpr std::size_t kMessageLimit = 200;

}  // namespace

bool ToDouble(std::string_view literal, double& out) {
  double d = 0;
  const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), d);
  if (ec == std::errc()) {
    out = d;
    return true;
  }
  // Out of range either way: strtod tells which, and gives the zero of an underflow its sign.
  const std::string text(literal);
  d = std::strtod(text.c_str(), nullptr);
  if (std::isinf(d)) return false;
  out = d;
  return true;
}

bool BeyondDouble(std::string_view literal) {
  // Without an exponent, a literal beyond the range has more than 308 digits before any point.
  std::size_t i = literal.starts_with('-') ? 1 : 0;
  const std::size_t first = i;
  while (i < literal.size() && literal[i] >= '0' && literal[i] <= '9') ++i;
  if (i - first <= 308 && literal.find_first_of("eE", i) == std::string_view::npos) return false;
  double d;
  return !ToDouble(literal, d);
}

twerrors::TWErrorRef NumberBeyondDouble(std::string_view literal) {
  return twerrors::New(400, DescribeParserFault("number overflow parsing '" + std::string(literal) + "'"));
}

std::string DescribeParserFault(const std::string& what) {
  if (what.find("unexpected end of input") != std::string::npos) return "unexpected end of JSON input";
  std::string text = what;
  if (!text.empty() && text.front() == '[') {
    if (auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
  }
  if (text.size() > kMessageLimit) {
    std::size_t cut = kMessageLimit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text.append("...");
  }
  return "invalid JSON: " + text;
}

}  // namespace tidewren::json::internal
