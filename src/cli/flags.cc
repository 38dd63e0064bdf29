/*
 * Parses options against a table of FlagSpec and leaves the plain arguments in `rest`. Values are
 * stored by position in the table, while `visited` keeps the names as they were typed. CheckForms
 * needs those typed names to tell two forms of one option from the same form repeated.
 */
#include "cli/flags.h"

#include <array>
#include <optional>
#include <string_view>

#include "cli/quote.h"

namespace tidewren::cli::internal {
namespace {

// The truth value of a switch written as "-name=value".
std::optional<bool> parseBool(std::string_view v) {
  // Matching is exact: "tRUE" and "yes" give nullopt, which the caller reports as an error and not
  // as false.
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto w : kTrue)
    if (v == w) return true;
  for (auto w : kFalse)
    if (v == w) return false;
  return std::nullopt;
}

// The index of the flag that has `name`, or flags.size().
std::size_t lookup(const std::vector<FlagSpec>& flags, std::string_view name) {
  for (std::size_t i = 0; i < flags.size(); ++i)
    for (const auto& n : flags[i].names)
      if (n == name) return i;
  return flags.size();
}

}  // namespace

ParsedFlags ParseFlags(const std::vector<FlagSpec>& flags, const std::vector<std::string>& args,
                       std::size_t first) {
  ParsedFlags p;
  p.values.resize(flags.size());
  for (std::size_t i = 0; i < flags.size(); ++i)
    if (!flags[i].takes_value) p.values[i] = "false";

  std::size_t i = first;
  while (i < args.size()) {
    const std::string& arg = args[i];
    // A lone "-" is a plain argument and ends the options too.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {  // "--" ends the options and is dropped
        ++i;
        break;
      }
      dashes = 2;
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      p.error = "bad flag syntax: " + arg;
      return p;
    }
    ++i;

    std::optional<std::string> value;
    // Splits at the first '=', so "-c=a=b" has the value "a=b". "-c=" gives an empty value that
    // still counts as given, and the next argument is left alone.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }

    std::size_t k = lookup(flags, name);
    if (k == flags.size()) {
      p.error = "flag provided but not defined: -" + name;
      return p;
    }
    // A switch takes a value through '=' and does not consume the next argument: in "--help false"
    // the word "false" is a plain argument.
    if (!flags[k].takes_value) {
      bool on = true;
      if (value) {
        auto b = parseBool(*value);
        if (!b) {
          p.error = "invalid boolean value " + Quote(*value) + " for -" + name + ": parse error";
          return p;
        }
        on = *b;
      }
      p.values[k] = on ? "true" : "false";
    } else {
      if (!value) {
        if (i == args.size()) {
          p.error = "flag needs an argument: -" + name;
          return p;
        }
        // The next argument is taken whatever it looks like, so "-c --help" sets the value to
        // "--help".
        value = args[i++];
      }
      p.values[k] = *value;
    }
    // Reached when the option parsed in full, so a failing one is not recorded.
    p.visited.insert(name);
  }
  // `first` may lie past the end, as with an empty `args`; the clamp keeps the iterator in range.
  p.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end());
  return p;
}

std::string CheckForms(const std::vector<FlagSpec>& flags, const ParsedFlags& parsed) {
  for (const auto& flag : flags) {
    const std::string* earlier = nullptr;
    for (const auto& name : flag.names) {
      if (!parsed.visited.contains(name)) continue;
      // The order comes from the table, not the command line: {"conf", "c"} gives "c conf" even
      // when -c was typed first.
      if (earlier != nullptr) return "Cannot use two forms of the same flag: " + name + " " + *earlier;
      earlier = &name;
    }
  }
  return "";
}

// ParseFlags stores switches as "true" or "false" whatever spelling was typed, so one comparison
// is enough.
bool SwitchOn(const ParsedFlags& parsed, std::size_t index) { return parsed.values[index] == "true"; }

}  // namespace tidewren::cli::internal
