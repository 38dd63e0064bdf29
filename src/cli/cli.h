// The command line: options, the help screen, the version line, the help command and the
// usage errors, as one pure parse step plus a thin wrapper that prints and exits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tidewren::cli {

inline constexpr std::string_view kAppName = "tidewren";
inline constexpr std::string_view kAppUsage = "a scored log of what you do";
inline constexpr std::string_view kVersion = "0.0.0";
inline constexpr std::string_view kDefaultConf = "/etc/tidewren.yaml";

enum class Action {
  kRun,              // start the server with `conf`
  kHelp,             // a help screen was asked for (status 0)
  kVersion,          // the version line was asked for (status 0)
  kUsageError,       // malformed command line (status 1, with a log line)
  kHelpTopicError,   // help for a command that does not exist (status 3)
};

// What the command line asks for. Everything but kRun ends the process with `status` after
// writing `out` to standard output, `err` to standard error and `log` (when not empty) as
// one log line.
struct Outcome {
  Action action = Action::kRun;
  int status = 0;
  std::string out;
  std::string err;
  std::string log;
  std::string conf;  // the configuration file path (kRun)
};

// Parses the process arguments (args[0] is the program as invoked).
Outcome Parse(const std::vector<std::string>& args);

// Parses argv; for anything but kRun writes the outcome and exits. Gives the configuration path.
std::string Handle(int argc, char** argv);

}  // namespace tidewren::cli
