#include <string_view>

#include "cli/cli.h"
#include "cli/flags.h"
#include "cli/help.h"

namespace tidewren::cli {
namespace {

using internal::FlagSpec;

// Global options, in the order the help screen lists them.
enum GlobalFlag : std::size_t { kConf, kHelpFlag, kVersionFlag };

const std::vector<FlagSpec>& globalFlags() {
  static const std::vector<FlagSpec> flags = {
      {{"conf", "c"}, true},
      {{"help", "h"}, false},
      {{"version", "v"}, false},
  };
  return flags;
}

// The help command takes only its own help switch.
const std::vector<FlagSpec>& helpCommandFlags() {
  static const std::vector<FlagSpec> flags = {{{"help", "h"}, false}};
  return flags;
}

// The last path element of the program as invoked.
std::string helpName(const std::vector<std::string>& args) {
  if (args.empty()) return std::string(kAppName);
  std::string_view p = args[0];
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return "/";
  auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

bool isHelpCommand(std::string_view a) { return a == "help" || a == "h"; }

Outcome exitWith(Action action, int status, std::string out, std::string err = "", std::string log = "") {
  Outcome o;
  o.action = action;
  o.status = status;
  o.out = std::move(out);
  o.err = std::move(err);
  o.log = std::move(log);
  return o;
}

// Known options of the help command move in front of its other arguments (up to "--"), each
// with the argument after it unless that one is an option or the option carries "=value".
std::vector<std::string> reorderHelpArgs(const std::vector<std::string>& args) {
  std::vector<std::string> options, others;
  bool next_may_be_value = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      others.insert(others.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    if (next_may_be_value && !a.starts_with("-")) {
      next_may_be_value = false;
      options.push_back(a);
      continue;
    }
    std::string_view name = a;
    if (name.starts_with("--")) {
      name.remove_prefix(2);
    } else if (name.starts_with("-")) {
      name.remove_prefix(1);
    } else {
      others.push_back(a);
      continue;
    }
    name = name.substr(0, name.find('='));
    if (name == "help" || name == "h") {
      options.push_back(a);
      next_may_be_value = a.find('=') == std::string::npos;
    } else {
      others.push_back(a);
    }
  }
  options.insert(options.end(), others.begin(), others.end());
  return options;
}

// `help [command]`: the application's help, one command's help, or no such topic.
Outcome runHelpCommand(const std::string& name, const std::vector<std::string>& rest) {
  std::vector<std::string> args = {"help"};
  for (const auto& a : reorderHelpArgs(rest)) args.push_back(a);
  auto p = internal::ParseFlags(helpCommandFlags(), args, 1);
  if (std::string forms = internal::CheckForms(helpCommandFlags(), p); !forms.empty()) {
    return exitWith(Action::kUsageError, 1, forms + "\n" + HelpCommandHelp(name), "", forms);
  }
  if (!p.error.empty()) {
    return exitWith(Action::kUsageError, 1, "Incorrect Usage: " + p.error + "\n\n" + HelpCommandHelp(name), "",
                    p.error);
  }
  if (internal::SwitchOn(p, 0)) return exitWith(Action::kHelp, 0, HelpCommandHelp(name));
  if (p.rest.empty()) return exitWith(Action::kHelp, 0, AppHelp(name));
  if (isHelpCommand(p.rest[0])) return exitWith(Action::kHelp, 0, HelpCommandHelp(name));
  return exitWith(Action::kHelpTopicError, 3, "", "No help topic for '" + p.rest[0] + "'\n");
}

}  // namespace

Outcome Parse(const std::vector<std::string>& args) {
  const std::string name = helpName(args);
  auto p = internal::ParseFlags(globalFlags(), args, 1);

  // Two forms of one option are reported before any parse error that followed them.
  if (std::string forms = internal::CheckForms(globalFlags(), p); !forms.empty()) {
    return exitWith(Action::kUsageError, 1, forms + "\n" + AppHelp(name), "", forms);
  }
  if (!p.error.empty()) {
    return exitWith(Action::kUsageError, 1, "Incorrect Usage. " + p.error + "\n\n" + AppHelp(name), "", p.error);
  }
  if (internal::SwitchOn(p, kHelpFlag)) return exitWith(Action::kHelp, 0, AppHelp(name));
  if (internal::SwitchOn(p, kVersionFlag)) return exitWith(Action::kVersion, 0, VersionLine());

  if (!p.rest.empty() && isHelpCommand(p.rest[0])) {
    return runHelpCommand(name, std::vector<std::string>(p.rest.begin() + 1, p.rest.end()));
  }

  Outcome run;
  bool given = p.visited.contains("conf") || p.visited.contains("c");
  run.conf = given ? p.values[kConf] : std::string(kDefaultConf);
  return run;
}

}  // namespace tidewren::cli
