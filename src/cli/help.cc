/*
 * Builds the help screens and the version line as strings and prints nothing itself. The name,
 * version and default path come from the constants in cli/cli.h, while the command and option rows
 * are written out here by hand. A change to the option table in src/cli/parse.cc therefore has to
 * be repeated in these rows.
 */
#include "cli/help.h"

#include <utility>
#include <vector>

#include "cli/cli.h"
#include "cli/quote.h"

namespace tidewren::cli {
namespace {

constexpr std::string_view kIndent = "   ";
constexpr std::string_view kHelpCommandUsage = "Shows a list of commands or help for one command";

// Two-column lines, the first column padded so that the second starts two spaces after the
// widest first cell.
std::string columns(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::size_t width = 0;
  // The widest cell must be known before any row is written; it also keeps the unsigned
  // subtraction below from wrapping.
  for (const auto& [left, right] : rows) width = std::max(width, left.size());
  std::string out;
  for (const auto& [left, right] : rows) {
    out += kIndent;
    out += left;
    // With "--conf value, -c value" (22 bytes) as the widest cell, "--help, -h" (10 bytes) gets 14
    // spaces. Widths count bytes, so cells need to be ASCII to line up.
    out.append(width - left.size() + 2, ' ');
    out += right;
    out += '\n';
  }
  return out;
}

}  // namespace

std::string AppHelp(std::string_view help_name) {
  std::string out;
  out += "NAME:\n";
  out += std::string(kIndent) + std::string(kAppName) + " - " + std::string(kAppUsage) + "\n\n";
  out += "USAGE:\n";
  out += std::string(kIndent) + std::string(help_name) +
         " [global options] command [command options] [arguments...]\n\n";
  out += "VERSION:\n";
  out += std::string(kIndent) + std::string(kVersion) + "\n\n";
  out += "COMMANDS:\n";
  out += columns({{"help, h", std::string(kHelpCommandUsage)}});
  out += "\n";
  out += "GLOBAL OPTIONS:\n";
  out += columns({
      {"--conf value, -c value", "Configuration file locations (default: " + Quote(kDefaultConf) + ")"},
      {"--help, -h", "show help"},
      {"--version, -v", "print the version"},
  });
  return out;
}

std::string HelpCommandHelp(std::string_view help_name) {
  // `help_name` is the program's name; the command is added here, giving for example "tidewren
  // help".
  std::string name = std::string(help_name) + " help";
  std::string out;
  out += "NAME:\n";
  out += std::string(kIndent) + name + " - " + std::string(kHelpCommandUsage) + "\n\n";
  out += "USAGE:\n";
  out += std::string(kIndent) + name + " [command]\n";
  return out;
}

std::string VersionLine() { return std::string(kAppName) + " version " + std::string(kVersion) + "\n"; }

}  // namespace tidewren::cli
