// Checking a request body's first JSON value, in one pass that keeps nothing but the nesting
// of the containers open at the point it has reached.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tidewren::json::internal {

struct Checked {
  enum class Outcome { kValue, kMalformed, kTooDeep };
  Outcome outcome = Outcome::kMalformed;
  // The first value's text in the body, for kValue.
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Takes exactly the texts that nlohmann's parser takes (a UTF-8 byte order mark first, the first
// value only), but a number beyond the range of a double, which it takes as a number. kTooDeep
// when a container opens inside `max_depth` open ones before any fault.
Checked Check(std::string_view body, int max_depth);

// nlohmann's parser's own description of the first fault that Check finds in `body`
// ("[json.exception.parse_error.101] parse error at line 1, column 4: ..."), from its own lexer;
// empty when there is none. Used only for a body that Check found malformed.
std::string SyntaxFault(std::string_view body, int max_depth);

}  // namespace tidewren::json::internal
