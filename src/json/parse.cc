/*
 * Turns a request body into a Value or a 400 error. Check gives the bounds of the first value, and
 * SyntaxFault goes over the body again only when Check finds it malformed, to word the fault.
 */
#include <string>

#include "json/internal/check.h"
#include "json/internal/number_text.h"
#include "json/internal/text.h"
#include "json/reader.h"

namespace tidewren::json {

namespace {

bool OnlyWhiteSpace(std::string_view s) {
  for (char c : s) {
    if (!internal::IsSpace(c)) return false;
  }
  return true;
}

twerrors::TWErrorRef BadBody(std::string text) { return twerrors::New(400, std::move(text)); }

}  // namespace

twerrors::Result<Value> ParseBody(std::string_view body) {
  if (OnlyWhiteSpace(body)) return twerrors::Fail(BadBody("EOF"));
  const internal::Checked checked = internal::Check(body, kMaxDepth);
  switch (checked.outcome) {
    case internal::Checked::Outcome::kValue: {
      // `end` is one past the value: for the body `[1] x`, begin 0 and end 3 give `[1]`, whose
      // first byte settles the kind.
      const std::string_view text = body.substr(checked.begin, checked.end - checked.begin);
      return Value(internal::KindOf(text.front()), text);
    }
    case internal::Checked::Outcome::kTooDeep:
      return twerrors::Fail(BadBody("invalid JSON: nesting deeper than " + std::to_string(kMaxDepth) + " levels"));
    case internal::Checked::Outcome::kMalformed:
      break;
  }
  const std::string what = internal::SyntaxFault(body, kMaxDepth);
  return twerrors::Fail(BadBody(what.empty() ? "invalid JSON" : internal::DescribeParserFault(what)));
}

}  // namespace tidewren::json
