// Option parsing: one or two dashes, "=value" or the next argument, stop at the first plain
// argument or "--", the last of repeated options wins.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace tidewren::cli::internal {

struct FlagSpec {
  std::vector<std::string> names;  // in declared order, e.g. {"conf", "c"}
  bool takes_value = false;        // false: an on/off switch
};

struct ParsedFlags {
  std::vector<std::string> values;  // per flag: the last value given; switches hold "true"/"false"
  std::set<std::string> visited;    // every name that was given
  std::vector<std::string> rest;    // the arguments after the options
  std::string error;                // empty when every option parsed
};

// Parses `args` from `first` on. On an error, `values` and `visited` hold what parsed before it.
ParsedFlags ParseFlags(const std::vector<FlagSpec>& flags, const std::vector<std::string>& args, std::size_t first);

// "Cannot use two forms of the same flag: <later name> <earlier name>" for the first option
// given under two of its names, or empty.
std::string CheckForms(const std::vector<FlagSpec>& flags, const ParsedFlags& parsed);

// True when the switch at `index` ended up on.
bool SwitchOn(const ParsedFlags& parsed, std::size_t index);

}  // namespace tidewren::cli::internal
