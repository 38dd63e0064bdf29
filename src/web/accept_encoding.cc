// Reading Accept-Encoding: which coding an answer may be sent in.
#include <optional>

#include "web/encoding.h"
#include "web/header_text.h"

namespace tidewren::web {
namespace {

// Whether a parameter list ("q=0.5;x=y") gives a quality of zero.
bool zeroQuality(std::string_view params) {
  while (!params.empty()) {
    std::size_t semi = params.find(';');
    std::string_view p = TrimBlanks(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    if (p.size() < 2 || (p[0] != 'q' && p[0] != 'Q') || p[1] != '=') continue;
    std::string_view v = TrimBlanks(p.substr(2));
    if (v.empty()) return false;
    for (char ch : v) {
      if (ch != '0' && ch != '.') return false;
    }
    return true;
  }
  return false;
}

// What the field says of one coding: true allowed, false refused, nullopt not named.
struct Verdicts {
  std::optional<bool> gzip, brotli, any;
};

Verdicts read(std::string_view field) {
  Verdicts v;
  while (!field.empty()) {
    std::size_t comma = field.find(',');
    std::string_view item = field.substr(0, comma);
    field = comma == std::string_view::npos ? std::string_view() : field.substr(comma + 1);
    std::size_t semi = item.find(';');
    std::string_view name = TrimBlanks(item.substr(0, semi));
    bool allowed = semi == std::string_view::npos || !zeroQuality(item.substr(semi + 1));
    if (EqualsIgnoringCase(name, "gzip") || EqualsIgnoringCase(name, "x-gzip")) {
      v.gzip = allowed;
    } else if (EqualsIgnoringCase(name, "br")) {
      v.brotli = allowed;
    } else if (name == "*") {
      v.any = allowed;
    }
  }
  return v;
}

}  // namespace

Coding ChooseCoding(std::string_view accept_encoding, bool have_gzip, bool have_brotli) {
  Verdicts v = read(accept_encoding);
  if (have_brotli && v.brotli.value_or(v.any.value_or(false))) return Coding::kBrotli;
  if (have_gzip && v.gzip.value_or(v.any.value_or(false))) return Coding::kGzip;
  return Coding::kIdentity;
}

std::string_view CodingName(Coding coding) {
  switch (coding) {
    case Coding::kGzip:
      return "gzip";
    case Coding::kBrotli:
      return "br";
    case Coding::kIdentity:
      break;
  }
  return {};
}

}  // namespace tidewren::web
