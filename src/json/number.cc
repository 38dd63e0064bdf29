#include <charconv>
#include <cmath>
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
