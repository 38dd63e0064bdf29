// End-to-end test harness: runs the built server binary in a temp directory on a loopback
// port the kernel chooses and talks HTTP/1.1 to it.
//
// Add a test by dropping tests/e2e/<name>_test.cc (it becomes the binary e2e_<name>), or call
// tw_e2e_test(<name> SOURCES ...) from a CMakeLists.txt below tests/e2e/. Include
// "e2e/harness.h"; nlohmann/json.hpp is available for reading bodies.
//
// Servers are started with PR_SET_PDEATHSIG so they die with the thread that started them:
// start them from the test's own thread (a fixture's SetUp is fine).
//
// Drivers: a server runs on the embedded store by default. With TIDEWREN_E2E_DRIVER=postgres
// it runs on PostgreSQL instead, in a schema of its own made fresh on the database that
// TIDEWREN_TEST_PG names (scripts/pg-cluster.sh start prints one); the tests of a binary are
// then skipped when TIDEWREN_TEST_PG is unset. CMake registers the API suites both ways
// (tw_e2e_test ... BOTH_DRIVERS), the second time with the prefix "postgres:".
//
// Ports: a server listens on 127.0.0.1:0 and writes the ports it bound to its
// server.port_file; Start reads them back, so no port is ever picked ahead and raced for.
// A metrics listener configured as "127.0.0.1:0" (kMetricsListenYaml) is found the same way
// (Server::MetricsPort).
//
// Waiting: WaitFor (support/wait.h) polls a condition until a deadline; use it rather than
// sleeping for a guessed time.
//
// Recording: with TIDEWREN_E2E_RECORD set, every Connection::Request and its answer are
// appended to that file (e2e/recorder.h), for checking them against docs/openapi.yaml.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/wait.h"

namespace tidewren::pgtest {
class Schema;
}

namespace tidewren::e2e {

using Headers = std::vector<std::pair<std::string, std::string>>;
using ::tidewren::test::WaitFor;

// The path of the built server binary.
const char* BinaryPath();

// A fresh directory under the system temp dir, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Writes `content` to `name` inside the directory and gives the file's path.
  std::string Write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// Reads a whole file ("" when it cannot be read).
std::string ReadFile(const std::string& path);

// A loopback port that was free a moment ago. Racy: someone may take it before it is used.
// Only for a port that nobody is to listen on (a refused connection); a server of the harness
// chooses its own ports (see "Ports" above).
int FreePort();

struct RunResult {
  int status = -1;          // exit status; 128 + signal number when killed by a signal
  bool timed_out = false;   // killed after the time limit
  std::string out;          // standard output
  std::string err;          // standard error
};

// Runs the server binary with `args` (not including argv[0]) and waits for it to end.
// `argv0` replaces the program name the binary sees; the limit only guards against hangs.
RunResult RunBinary(const std::vector<std::string>& args, int limit_seconds = 30, const std::string& argv0 = "");
// The same for another program, found at `program`.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, int limit_seconds = 30,
                     const std::string& argv0 = "");
// RunProgram with `input` as its standard input (none: /dev/null).
RunResult RunProgramWithInput(const std::string& program, const std::vector<std::string>& args,
                              const std::optional<std::string>& input, int limit_seconds = 30,
                              const std::string& argv0 = "");

struct Response {
  int status = 0;
  std::string reason;
  Headers headers;  // in received order; names as sent
  std::string body;

  // The first header of that name (case-insensitive), or "".
  std::string Header(std::string_view name) const;
  // Every header of that name, e.g. all Set-Cookie lines.
  std::vector<std::string> HeaderValues(std::string_view name) const;
};

// What a Connection moves its bytes through when not the plain socket (TLS, say); it works
// on the connection's socket, which the connection closes after the transport goes.
class Transport {
 public:
  virtual ~Transport() = default;
  // As send(2) and recv(2): bytes moved, 0 at the end of the stream, < 0 on error (errno set).
  virtual long Send(const char* data, std::size_t n) = 0;
  virtual long Recv(char* data, std::size_t n) = 0;
};

// One keep-alive HTTP/1.1 client connection. Blocking; reads give up after 30 s so a hung
// server fails a test instead of stalling it.
class Connection {
 public:
  // `source`: the local address to connect from (another loopback address such as 127.0.0.2
  // plays another client); empty: the system's choice.
  static std::expected<Connection, std::string> Open(int port, const std::string& host = "127.0.0.1",
                                                     const std::string& source = "");
  // A connection over `transport` on the connected socket `fd` (taken over), with `host`
  // ("host:port") for the Host header.
  static Connection Over(int fd, std::string host, std::unique_ptr<Transport> transport);
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();

  // Sends one request and reads its answer. Adds Host, and Content-Length when there is a
  // body or the method usually carries one, unless `headers` already has them.
  std::expected<Response, std::string> Request(const std::string& method, const std::string& path,
                                               const std::string& body = "", const Headers& headers = {});

  // Sends bytes as they are (for malformed requests).
  std::expected<void, std::string> SendRaw(std::string_view bytes);
  // Reads one answer; `head` for an answer to HEAD (no body).
  std::expected<Response, std::string> ReadResponse(bool head = false);
  // Everything received until the peer closes the connection (error on timeout).
  std::expected<std::string, std::string> ReadUntilClose();

  void Close();
  int Fd() const { return fd_; }

 private:
  explicit Connection(int fd, std::string host) : fd_(fd), host_(std::move(host)) {}
  // Reads more bytes into buf_; false at end of stream or on error (with `error` set).
  bool fill(std::string& error);

  int fd_ = -1;
  std::string host_;  // "host:port" for the Host header
  std::string buf_;   // received, not yet consumed
  std::unique_ptr<Transport> transport_;  // null: the socket itself
};

// Cookies the server set, in particular the session cookie.
class CookieJar {
 public:
  static constexpr std::string_view kSessionCookie = "tidewren_sessid";

  // Takes every Set-Cookie of the answer: a cookie with an empty value or Max-Age <= 0 is dropped.
  void Update(const Response& r);
  // The session cookie's value, or "".
  std::string Session() const;
  void Set(const std::string& name, const std::string& value) { cookies_[name] = value; }
  void Clear() { cookies_.clear(); }
  // `headers` plus one Cookie header holding every cookie (none when the jar is empty).
  Headers With(Headers headers = {}) const;

 private:
  std::map<std::string, std::string> cookies_;
};

// "postgres" when TIDEWREN_E2E_DRIVER says so, else "bolt".
std::string DefaultDriver();

struct ServerOptions {
  bool allow_register = true;
  bool debug = false;
  std::string driver = DefaultDriver();
  // database.path. Empty: a store file in the server's temp dir, or for "postgres" a fresh
  // schema on TIDEWREN_TEST_PG, dropped with the server.
  std::string path;
  std::optional<std::int64_t> max_body_bytes;
  std::string extra_yaml;  // appended to the generated configuration file
  std::string database_yaml;  // more keys of the database section, as "  key: value\n" lines
};

// An extra_yaml line (server section) for a metrics listener on a port the kernel chooses;
// Server::MetricsPort gives it once started.
inline constexpr std::string_view kMetricsListenYaml = "  metrics_listen: \"127.0.0.1:0\"\n";

// The server binary running on its own temp store and a port of its own choosing.
class Server {
 public:
  explicit Server(ServerOptions options = {});
  ~Server();  // stops the process and removes the temp dir
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Writes the configuration (listening on port 0) and starts the binary; succeeds once the
  // server has written its port file, that is once its listeners accept connections. Fails
  // with the server's standard error when it exits first.
  std::expected<void, std::string> Start();
  // SIGTERM, then SIGKILL if it has not ended after 5 s; waits for it. Gives the wait status.
  int Stop();
  // SIGKILL right away (a crash); waits for it.
  int Kill();
  // Stop, then Start on the same store (on a new port).
  std::expected<void, std::string> Restart();
  bool Running();

  // The port the API listener bound in the latest start.
  int Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  // server.listen as configured (what the start line names): "127.0.0.1:0".
  std::string ListenAddress() const { return "127.0.0.1:0"; }
  // The port the metrics listener bound in the latest start; 0 without one.
  int MetricsPort() const { return metrics_port_; }
  // The port of server.tls.redirect_listen in the latest start; 0 without one.
  int RedirectPort() const { return redirect_port_; }
  // server.port_file: where the server writes the ports it bound.
  const std::string& PortFilePath() const { return port_file_; }
  pid_t Pid() const { return pid_; }
  const std::string& Dir() const { return dir_.Path(); }
  // database.path: the store file, or the PostgreSQL connection string.
  const std::string& StorePath() const { return store_path_; }
  const std::string& ConfigPath() const { return config_path_; }
  const ServerOptions& Options() const { return options_; }

  // What the server wrote to standard error, over all runs / during the latest run.
  std::string Stderr() const;
  std::string LastRunStderr() const;

  // A new connection to the server.
  std::expected<Connection, std::string> Connect() const;
  // A new connection from the local address `source` (e.g. "127.0.0.2").
  std::expected<Connection, std::string> ConnectFrom(const std::string& source) const;
  // One request on a fresh connection.
  std::expected<Response, std::string> Request(const std::string& method, const std::string& path,
                                               const std::string& body = "", const Headers& headers = {}) const;

 private:
  int waitExit(int limit_ms);

  ServerOptions options_;
  TempDir dir_;
  std::unique_ptr<pgtest::Schema> schema_;  // the fresh schema this server made, if any
  std::string store_path_;
  std::string config_path_;
  std::string stderr_path_;
  std::string port_file_;
  std::size_t run_stderr_offset_ = 0;
  int port_ = 0;
  int metrics_port_ = 0;
  int redirect_port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace tidewren::e2e
