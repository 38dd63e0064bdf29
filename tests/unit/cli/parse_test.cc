/*
 * Pins what Parse makes of an argument list: the action, the status, the configuration path and
 * the texts, all handed back in an Outcome that the tests compare field by field. The helper parse
 * puts a program path in front and calls Parse; tests about the program name or an empty list call
 * Parse directly. The help texts are spelled out in full, so a change to the screens has to be
 * made here as well.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli.h"

namespace tidewren::cli {
namespace {

// Compared byte for byte, so the column spaces and the last line break count. The usage error
// tests expect it again after the message.
const char* const kHelp =
    "NAME:\n"
    "   tidewren - a scored log of what you do\n"
    "\n"
    "USAGE:\n"
    "   tidewren [global options] command [command options] [arguments...]\n"
    "\n"
    "VERSION:\n"
    "   0.0.0\n"
    "\n"
    "COMMANDS:\n"
    "   help, h  Shows a list of commands or help for one command\n"
    "\n"
    "GLOBAL OPTIONS:\n"
    "   --conf value, -c value  Configuration file locations (default: \"/etc/tidewren.yaml\")\n"
    "   --help, -h              show help\n"
    "   --version, -v           print the version\n";

// The help command's own screen, expected again after a usage error inside that command.
const char* const kHelpCommandHelp =
    "NAME:\n"
    "   tidewren help - Shows a list of commands or help for one command\n"
    "\n"
    "USAGE:\n"
    "   tidewren help [command]\n";

Outcome parse(std::vector<std::string> args) {
  // Parse takes the program path first, as in argv. Its last element appears in the USAGE line, so
  // another name here would no longer match kHelp.
  args.insert(args.begin(), "/usr/local/bin/tidewren");
  return Parse(args);
}

TEST(ParseTest, ConfigurationPath) {
  struct Case {
    std::vector<std::string> args;
    std::string conf;
  };
  // Options are read from the left up to the first plain argument or "--", so "--bogus" behind one
  // of these is no error. An option that needs a value takes the next argument whatever it looks
  // like.
  const std::vector<Case> cases = {
      {{}, "/etc/tidewren.yaml"},
      {{"-conf=/tmp/x.yaml"}, "/tmp/x.yaml"},
      {{"--conf", "/tmp/x.yaml"}, "/tmp/x.yaml"},
      {{"-c", "/tmp/x.yaml"}, "/tmp/x.yaml"},
      {{"--c=/tmp/x.yaml"}, "/tmp/x.yaml"},
      {{"-c", "/a", "-c", "/b"}, "/b"},                // repeated: last wins
      {{"--conf=/a", "-conf", "/b"}, "/b"},            // same name, either dash count
      {{"-c", "-h"}, "-h"},                            // a value may look like an option
      {{"-c="}, ""},                                   // an empty value is a value
      {{"-c", "/a=b"}, "/a=b"},
      {{"serve", "-c", "/tmp/x.yaml"}, "/etc/tidewren.yaml"},  // options stop at a plain argument
      {{"--", "-c", "/tmp/x.yaml"}, "/etc/tidewren.yaml"},
      {{"-c", "/a", "--", "--bogus"}, "/a"},
      {{"-c", "/a", "-", "--bogus"}, "/a"},           // a lone dash is a plain argument
      {{"-c", "/a", "whatever", "--bogus"}, "/a"},
  };
  for (const auto& tc : cases) {
    Outcome o = parse(tc.args);
    std::string joined;
    for (const auto& a : tc.args) joined += a + " ";
    EXPECT_EQ(o.action, Action::kRun) << joined << o.out;
    EXPECT_EQ(o.conf, tc.conf) << joined;
    EXPECT_EQ(o.out, "") << joined;
    EXPECT_EQ(o.log, "") << joined;
  }
}

TEST(ParseTest, HelpScreen) {
  // Help wins over version in either order and over a configuration path. A "--" is neither taken
  // as a topic nor does it hide the command, and with -h set the topic "conf" is not looked up.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"-help"}, {"--h"}, {"help"}, {"h"}, {"-h", "--version"}, {"-v", "-h"},
           {"-h=true"}, {"-c", "/x", "help"}, {"help", "--"}, {"--", "help"}, {"-h", "help", "conf"}}) {
    Outcome o = parse(args);
    EXPECT_EQ(o.action, Action::kHelp) << args[0];
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, kHelp) << args[0];
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.log, "");
  }
}

TEST(ParseTest, HelpNameIsTheLastPathElement) {
  Outcome o = Parse({"./build/tw-server", "-h"});
  // The USAGE line follows the program's file name: "./build/tw-server" is shown as "tw-server".
  EXPECT_NE(o.out.find("   tw-server [global options] command"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("   tidewren - "), std::string::npos);  // NAME keeps the app name
  EXPECT_NE(Parse({"tw", "help", "help"}).out.find("   tw help [command]\n"), std::string::npos);
}

TEST(ParseTest, Version) {
  // In the last case -h=false counts as not given, so the version is printed and not the help.
  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{"--version"}, {"-v"}, {"-version"}, {"-h=false", "-v"}}) {
    Outcome o = parse(args);
    EXPECT_EQ(o.action, Action::kVersion) << args[0];
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "tidewren version 0.0.0\n");
  }
  // A switch turned off again is off.
  EXPECT_EQ(parse({"-v", "-v=false"}).action, Action::kRun);
}

TEST(ParseTest, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Messages name the option with a single dash and without its value: "--bogus" becomes "-bogus"
  // and "-x=1" becomes "-x". Bad syntax is quoted as typed instead. Names are case-sensitive, so
  // -C is unknown although -c exists.
  const std::vector<Case> cases = {
      {{"--bogus"}, "flag provided but not defined: -bogus"},
      {{"-x=1"}, "flag provided but not defined: -x"},
      {{"-C", "/x"}, "flag provided but not defined: -C"},
      {{"-c", "/x", "--Conf", "/y"}, "flag provided but not defined: -Conf"},
      {{"-c"}, "flag needs an argument: -c"},
      {{"--conf"}, "flag needs an argument: -conf"},
      {{"-h", "--bogus"}, "flag provided but not defined: -bogus"},  // errors come before help
      {{"---c"}, "bad flag syntax: ---c"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"-h=maybe"}, "invalid boolean value \"maybe\" for -h: parse error"},
  };
  for (const auto& tc : cases) {
    Outcome o = parse(tc.args);
    EXPECT_EQ(o.action, Action::kUsageError) << tc.message;
    EXPECT_EQ(o.status, 1);
    // The message goes two ways: out has it with a lead-in and the help screen, log has it alone.
    EXPECT_EQ(o.out, "Incorrect Usage. " + tc.message + "\n\n" + kHelp);
    EXPECT_EQ(o.log, tc.message);
    EXPECT_EQ(o.err, "");
  }
}

TEST(ParseTest, TwoFormsOfOneOption) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Repeating one form is allowed, mixing both is not. The message names the pair in a fixed order
  // whichever came first. This error is reported ahead of the unknown option in the third case,
  // and in the last case the clash over c and conf is named though the version clash stands
  // earlier.
  const std::vector<Case> cases = {
      {{"-c", "/a", "--conf", "/b"}, "Cannot use two forms of the same flag: c conf"},
      {{"--conf=/b", "-c=/a"}, "Cannot use two forms of the same flag: c conf"},
      {{"-c", "/a", "-conf=/b", "--bogus"}, "Cannot use two forms of the same flag: c conf"},
      {{"-h", "--help"}, "Cannot use two forms of the same flag: h help"},
      {{"-version", "-v", "-c", "a", "-conf", "b"}, "Cannot use two forms of the same flag: c conf"},
  };
  for (const auto& tc : cases) {
    Outcome o = parse(tc.args);
    EXPECT_EQ(o.action, Action::kUsageError) << tc.message;
    EXPECT_EQ(o.status, 1);
    // Unlike the other usage errors, this one has no lead-in and a single line break before the
    // help screen.
    EXPECT_EQ(o.out, tc.message + "\n" + kHelp);
    EXPECT_EQ(o.log, tc.message);
  }
}

TEST(ParseTest, HelpCommand) {
  // An unknown topic has an action and a status of its own, 3 where usage errors have 1, and its
  // text goes to err while out and log stay empty.
  Outcome topic = parse({"help", "conf"});
  EXPECT_EQ(topic.action, Action::kHelpTopicError);
  EXPECT_EQ(topic.status, 3);
  EXPECT_EQ(topic.out, "");
  EXPECT_EQ(topic.err, "No help topic for 'conf'\n");
  EXPECT_EQ(topic.log, "");

  // The first topic decides; the valid "help" behind it does not rescue the call.
  EXPECT_EQ(parse({"h", "serve", "help"}).err, "No help topic for 'serve'\n");

  // The command knows itself by both names. A help option behind it asks for the command's own
  // help, and wins even over an unknown topic such as "conf".
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"help", "help"}, {"help", "h"}, {"h", "help"}, {"help", "-h"}, {"help", "conf", "--help"}}) {
    Outcome o = parse(args);
    EXPECT_EQ(o.action, Action::kHelp) << args[1];
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, kHelpCommandHelp) << args[1];
  }

  Outcome bad = parse({"help", "-x"});
  EXPECT_EQ(bad.action, Action::kUsageError);
  EXPECT_EQ(bad.status, 1);
  // Inside the help command the lead-in ends in a colon, not a full stop, and the command's own
  // help follows instead of the main screen.
  EXPECT_EQ(bad.out, std::string("Incorrect Usage: flag provided but not defined: -x\n\n") + kHelpCommandHelp);
  EXPECT_EQ(bad.log, "flag provided but not defined: -x");
}

TEST(ParseTest, NoArgumentsAtAll) {
  // Not even a program name is given, so Parse must not rely on a first element; the outcome is an
  // ordinary run with the default path.
  Outcome o = Parse({});
  EXPECT_EQ(o.action, Action::kRun);
  EXPECT_EQ(o.conf, "/etc/tidewren.yaml");
}

}  // namespace
}  // namespace tidewren::cli
