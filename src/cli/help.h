// The texts the command line writes: the help screens and the version line.
#pragma once

#include <string>
#include <string_view>

namespace tidewren::cli {

// The application's help screen, with `help_name` in its usage line.
std::string AppHelp(std::string_view help_name);

// The help command's own help screen.
std::string HelpCommandHelp(std::string_view help_name);

// "tidewren version 0.0.0\n".
std::string VersionLine();

}  // namespace tidewren::cli
