#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "json/writer.h"

namespace tidewren::json {

namespace {

// Appends the exponent as a sign and its digits without leading zeros.
void AppendExponent(std::string& out, int exp) {
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  out.append(std::to_string(std::abs(exp)));
}

constexpr double kPow10[] = {1, 10, 100, 1000, 10000};

// Writes v when it is m / 10^k for an integer m below 10^15 and k <= 4 (whole numbers and
// the usual amounts and scores): those digits are then the shortest that read back to v
// (15 significant digits always do, and never two such numbers give one double), in the
// plain form. False, writing nothing, for any other value.
bool AppendShortDecimal(std::string& out, double v) {
  const double a = std::fabs(v);
  if (a < 1e-4 || a >= 1e15) return false;
  for (int k = 0; k < 5; ++k) {
    const double m = a * kPow10[k];
    if (m >= 1e15) return false;
    if (m != std::trunc(m) || m / kPow10[k] != a) continue;
    char buf[24];
    const auto digits = static_cast<std::uint64_t>(m);
    const auto res = std::to_chars(buf, buf + sizeof buf, digits);
    std::string_view d(buf, static_cast<std::size_t>(res.ptr - buf));
    // a * 10^k is rounded: 590.44 may reach a whole number only at k = 3, as 590440.
    while (k > 0 && d.size() > 1 && d.back() == '0') {
      d.remove_suffix(1);
      --k;
    }
    if (v < 0) out.push_back('-');
    if (k == 0) {
      out.append(d);
    } else if (d.size() > static_cast<std::size_t>(k)) {
      out.append(d.substr(0, d.size() - k));
      out.push_back('.');
      out.append(d.substr(d.size() - k));
    } else {
      out.append("0.");
      out.append(static_cast<std::size_t>(k) - d.size(), '0');
      out.append(d);
    }
    return true;
  }
  return false;
}

}  // namespace

void AppendDouble(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  if (v == 0) {
    out.append(std::signbit(v) ? "-0" : "0");
    return;
  }
  if (AppendShortDecimal(out, v)) return;

  // The shortest digits that read back to v, as d.ddde±XX.
  char buf[40];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  const int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  const int n = static_cast<int>(digits.size());

  if (v < 0) out.push_back('-');
  const double a = std::fabs(v);
  if (a < 1e-6 || a >= 1e21) {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    AppendExponent(out, exp);
    return;
  }
  if (exp < 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out.append(digits);
  } else if (exp + 1 >= n) {
    out.append(digits);
    out.append(static_cast<std::size_t>(exp + 1 - n), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(exp + 1));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(exp + 1));
  }
}

}  // namespace tidewren::json
