// The binary's command line, start-up failures and routing defaults, seen from outside.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace tidewren::e2e {
namespace {

using ::testing::HasSubstr;

// Runs the real binary and compares exit status, stdout and stderr with what a user would see.
// Failing starts go through RunBinary, which hands back one RunResult when the process has ended;
// the tests that need a live server hold a Server and send it requests. Log entries begin with the
// current time, so they are checked by shape through isLogLine, on which isStartLineThenError
// builds, while help text is compared whole against this constant. The start-up tests pin the
// order of the stages by the error that appears: options, config file, database, start line,
// listener.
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

// True when `text` is exactly one log entry: the local date and time, then `message`.
bool isLogLine(const std::string& text, const std::string& message) {
  // The stamp's shape, '0' standing for any digit.
  constexpr std::string_view kStamp = "0000/00/00 00:00:00 ";
  // Both the indexing below and the final substr need at least the 20 characters of the stamp.
  if (text.size() < kStamp.size()) return false;
  for (std::size_t i = 0; i < kStamp.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    // A '0' in the pattern accepts any digit, and other characters must match exactly. Only the
    // shape is tested, so 9999/99/99 99:99:99 would pass too.
    if (kStamp[i] == '0' ? !digit : text[i] != kStamp[i]) return false;
  }
  // Comparing the whole remainder makes a second log entry fail the check, while a message that
  // itself spans several lines can still match.
  return text.substr(kStamp.size()) == message + "\n";
}

// The start line for `listen` followed by one more log line with any message.
bool isStartLineThenError(const std::string& text, const std::string& listen) {
  // Cuts after the first newline and keeps it in the first piece, because isLogLine expects the
  // newline at the end.
  auto nl = text.find('\n');
  if (nl == std::string::npos || !isLogLine(text.substr(0, nl + 1), "Starting server on " + listen)) return false;
  std::string rest = text.substr(nl + 1);
  // A valid rest has 20 stamp characters, a message and one newline, so more than 21 in all. The
  // message is cut out of rest and passed back in, which leaves the stamp as the part really
  // tested. For a 25-character line ending in "boom", substr(20, 4) gives "boom".
  return rest.size() > 21 && rest.find('\n') == rest.size() - 1 && isLogLine(rest, rest.substr(20, rest.size() - 21));
}

// A config file in `dir` with a usable store path and the given server section.
std::string writeConfig(const TempDir& dir, const std::string& driver, const std::string& listen) {
  // The driver and listen values are quoted in the YAML, so an empty driver, the trailing blank of
  // "bolt " and a bare 8080 all arrive as strings.
  return dir.Write("c.yaml", "database:\n  driver: \"" + driver + "\"\n  path: \"" + dir.Path() +
                                 "/store.db\"\nserver:\n  listen: \"" + listen + "\"\n");
}

TEST(CommandLineTest, VersionAndHelp) {
  RunResult v = RunBinary({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "tidewren version 0.0.0\n");
  EXPECT_EQ(v.err, "");

  // The last case gives both options, and help wins over the version.
  for (auto args : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}, {"h"}, {"-h", "--version"}}) {
    RunResult h = RunBinary(args);
    EXPECT_EQ(h.status, 0) << args[0];
    EXPECT_EQ(h.out, kHelp) << args[0];
    EXPECT_EQ(h.err, "") << args[0];
  }

  // The third argument is the name the program is started under. The usage line shows just its
  // last path component, tw-other.
  RunResult named = RunBinary({"-h"}, 30, "/opt/bin/tw-other");
  EXPECT_THAT(named.out, HasSubstr("\n   tw-other [global options] command [command options] [arguments...]\n"));
}

// Usage errors go to both streams: the explanation and the help on stdout, the same message as a
// log entry on stderr. An unknown --bogus is reported with a single dash.
TEST(CommandLineTest, UsageErrorsPrintHelpAndLog) {
  RunResult unknown = RunBinary({"--bogus"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, std::string("Incorrect Usage. flag provided but not defined: -bogus\n\n") + kHelp);
  EXPECT_TRUE(isLogLine(unknown.err, "flag provided but not defined: -bogus")) << unknown.err;

  RunResult missing = RunBinary({"-c"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, std::string("Incorrect Usage. flag needs an argument: -c\n\n") + kHelp);
  EXPECT_TRUE(isLogLine(missing.err, "flag needs an argument: -c")) << missing.err;

  // The two spellings count as one flag given twice. This message comes without the "Incorrect
  // Usage." prefix and without a blank line before the help.
  RunResult both = RunBinary({"-c", "/tmp/a.yaml", "--conf", "/tmp/b.yaml"});
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.out, std::string("Cannot use two forms of the same flag: c conf\n") + kHelp);
  EXPECT_TRUE(isLogLine(both.err, "Cannot use two forms of the same flag: c conf")) << both.err;

  // conf is an option and not a command, so help has no topic for it. This error has its own
  // status, 3, and carries no time stamp, hence the plain comparison.
  RunResult topic = RunBinary({"help", "conf"});
  EXPECT_EQ(topic.status, 3);
  EXPECT_EQ(topic.out, "");
  EXPECT_EQ(topic.err, "No help topic for 'conf'\n");
}

TEST(StartUpTest, ConfigurationFailures) {
  TempDir dir;
  // An empty file is an error and does not stand for a config of defaults.
  RunResult empty = RunBinary({"-c", dir.Write("empty.yaml", "")});
  EXPECT_EQ(empty.status, 1);
  EXPECT_TRUE(isLogLine(empty.err, "failed to load config: EOF")) << empty.err;
  EXPECT_EQ(empty.out, "");

  std::string absent = dir.Path() + "/absent.yaml";
  RunResult open = RunBinary({"--conf=" + absent});
  EXPECT_EQ(open.status, 1);
  EXPECT_TRUE(isLogLine(open.err, "failed to load config: open " + absent + ": No such file or directory"))
      << open.err;

  // The value sits on the second line of the file, which is the line the message must name. The
  // message contains a newline, and isLogLine accepts it as part of one entry.
  RunResult fault = RunBinary({"-c", dir.Write("fault.yaml", "users:\n  allow_register: maybe\n")});
  EXPECT_EQ(fault.status, 1);
  EXPECT_TRUE(isLogLine(fault.err,
                        "failed to load config: yaml: unmarshal errors:\n"
                        "  line 2: cannot unmarshal !!str `maybe` into bool"))
      << fault.err;
}

TEST(StartUpTest, OptionsAfterAPlainArgumentAreNotRead) {
  // The expected error depends on the default file being absent, so a machine that has one cannot
  // run this test.
  if (std::filesystem::exists("/etc/tidewren.yaml")) GTEST_SKIP() << "/etc/tidewren.yaml exists here";
  TempDir dir;
  // The file passed after "serve" exists and names a known driver. An error about
  // /etc/tidewren.yaml therefore shows that -c was left unread.
  RunResult r = RunBinary({"serve", "-c", writeConfig(dir, "bolt", "127.0.0.1:1")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(isLogLine(r.err, "failed to load config: open /etc/tidewren.yaml: No such file or directory")) << r.err;
}

TEST(StartUpTest, UnknownDriver) {
  TempDir dir;
  // Driver names must match exactly: a capital letter or a trailing blank is enough to be refused,
  // and the name is echoed unchanged.
  for (std::string driver : {"X", "", "Bolt", "bolt "}) {
    RunResult r = RunBinary({"-c", writeConfig(dir, driver, "127.0.0.1:1")});
    EXPECT_EQ(r.status, 1) << driver;
    EXPECT_TRUE(isLogLine(r.err, "failed to init database: twerror: Database driver " + driver +
                                     " not recognized. (Suggested status code: 500)"))
        << r.err;
  }
}

TEST(StartUpTest, ListenFailuresComeAfterTheStartLine) {
  TempDir dir;
  // An address without a colon is not rejected while the config is read; it fails at listening,
  // after the start line is out.
  RunResult nocolon = RunBinary({"-c", writeConfig(dir, "bolt", "8080")});
  EXPECT_EQ(nocolon.status, 1);
  EXPECT_TRUE(isStartLineThenError(nocolon.err, "8080")) << nocolon.err;

  // A port someone else already listens on.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still zero from its initialisation, so the kernel picks a free one.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  // Reads back the port the kernel chose, in network byte order, which ntohs converts below.
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::string listen = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  TempDir dir2;
  // The test's own socket must stay open until this run has ended, since it is what makes the port
  // busy.
  RunResult busy = RunBinary({"-c", writeConfig(dir2, "bolt", listen)});
  ::close(fd);
  EXPECT_EQ(busy.status, 1);
  EXPECT_TRUE(isStartLineThenError(busy.err, listen)) << busy.err;
}

// server.port_file: the ports bound for port 0, both listeners'; a file that cannot be written
// stops start-up after the start line.
TEST(StartUpTest, PortFileNamesTheBoundPortsOrStopsStartUp) {
  Server server({.extra_yaml = std::string(kMetricsListenYaml)});
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(ReadFile(server.PortFilePath()), "listen: " + std::to_string(server.Port()) + "\nmetrics_listen: " +
                                                  std::to_string(server.MetricsPort()) + "\n");
  EXPECT_NE(server.Port(), server.MetricsPort());
  EXPECT_EQ(server.Request("GET", "/api/user/")->status, 200);

  TempDir dir;
  const std::string conf = dir.Write("c.yaml", "database:\n  driver: bolt\n  path: \"" + dir.Path() +
                                                   "/store.db\"\nserver:\n  listen: \"127.0.0.1:0\"\n  port_file: \"" +
                                                   dir.Path() + "/no/such/dir/ports\"\n");
  RunResult r = RunBinary({"-c", conf});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(isStartLineThenError(r.err, "127.0.0.1:0")) << r.err;
  EXPECT_NE(r.err.find("port file " + dir.Path() + "/no/such/dir/ports: open: No such file or directory"),
            std::string::npos)
      << r.err;
}

class RunningServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = server_.Start();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on a
    // running server.
    ASSERT_TRUE(started) << started.error();
  }
  Server server_;
};

TEST_F(RunningServerTest, QuietModeLogsOnlyTheStartLine) {
  // Let the listener settle, then read what was written so far.
  ASSERT_TRUE(server_.Request("GET", "/nope"));
  EXPECT_TRUE(isLogLine(server_.LastRunStderr(), "Starting server on " + server_.ListenAddress())) << server_.Stderr();
}

TEST_F(RunningServerTest, RoutingDefaults) {
  auto conn = server_.Connect();
  ASSERT_TRUE(conn) << conn.error();

  auto missing = conn->Request("GET", "/nope");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "404 page not found");
  EXPECT_THAT(missing->Header("Content-Type"), ::testing::StartsWith("text/plain"));

  // Same connection: it stays open between requests.
  auto redirect = conn->Request("GET", "/api/activity");
  ASSERT_TRUE(redirect) << redirect.error();
  EXPECT_EQ(redirect->status, 301);
  EXPECT_EQ(redirect->Header("Location"), "/api/activity/");

  // A POST is redirected with 307 where the GET got 301, because 307 obliges the client to repeat
  // the method and body.
  auto post = conn->Request("POST", "/api/period");
  ASSERT_TRUE(post) << post.error();
  EXPECT_EQ(post->status, 307);
  EXPECT_EQ(post->Header("Location"), "/api/period/");
}

TEST_F(RunningServerTest, SecondStartOnTheSameStoreTimesOut) {
  // The second process uses the same config, hence the same store, which the running server holds.
  // It gives up before its start line, so the shared listen address never comes into play.
  RunResult second = RunBinary({"-c", server_.ConfigPath()});
  EXPECT_EQ(second.status, 1);
  EXPECT_TRUE(isLogLine(second.err, "failed to init database: timeout")) << second.err;
  EXPECT_TRUE(server_.Running());
}

TEST_F(RunningServerTest, StoreSurvivesARestart) {
  auto reg = server_.Request("POST", "/api/user/register", R"({"username":"ann","password":"secret1"})");
  ASSERT_TRUE(reg) << reg.error();
  ASSERT_EQ(reg->status, 200) << reg->body;

  // The account must come from the store after this point; the login that follows would fail if it
  // had lived in memory alone.
  auto restarted = server_.Restart();
  ASSERT_TRUE(restarted) << restarted.error();
  auto login = server_.Request("POST", "/api/user/login", R"({"username":"ann","password":"secret1"})");
  ASSERT_TRUE(login) << login.error();
  EXPECT_EQ(login->status, 200) << login->body;
  CookieJar jar;
  jar.Update(*login);
  EXPECT_EQ(jar.Session().size(), 64u);
  EXPECT_EQ(jar.Session()[0], 'S');

  auto me = server_.Request("GET", "/api/user/", "", jar.With());
  ASSERT_TRUE(me) << me.error();
  EXPECT_EQ(me->status, 200);
  EXPECT_THAT(me->body, HasSubstr("\"ann\""));
}

TEST(DebugModeTest, VerboseModeWritesRoutes) {
  ServerOptions options;
  options.debug = true;
  Server server(options);
  auto started = server.Start();
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(server.Request("GET", "/nope"));
  std::string err = server.LastRunStderr();
  EXPECT_THAT(err, HasSubstr("/api/period/:id"));
  EXPECT_THAT(err, HasSubstr("Starting server on " + server.ListenAddress()));
}

}  // namespace
}  // namespace tidewren::e2e
