// Small readers of header field values, for the HTTP engine and what serves beside it.
#pragma once

#include <string_view>
#include <vector>

namespace tidewren::web {

// ASCII letters compared without regard to case.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// A token as HTTP defines it: one or more of the letters, digits and "!#$%&'*+-.^_`|~".
bool IsToken(std::string_view s);

// `s` without leading and trailing spaces and tabs.
std::string_view TrimBlanks(std::string_view s);

// The elements of a comma-separated list value, each trimmed; empty elements are left out.
std::vector<std::string_view> SplitList(std::string_view value);

}  // namespace tidewren::web
