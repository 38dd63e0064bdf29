#include "e2e/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "e2e/recorder.h"
#include "pg/pg_testing.h"

#ifndef TIDEWREN_BIN
#error "TIDEWREN_BIN must name the built server binary"
#endif

namespace tidewren::e2e {
namespace {

constexpr int kReadTimeoutSeconds = 30;
constexpr int kStartLimitMs = 10000;
constexpr int kStopLimitMs = 5000;

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 are where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool iequals(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// Strips '\r' at the back only: header lines are split at '\n' and so still end in '\r'.
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// Reads errno, so call it before anything else that may change it, such as the close on an error
// path.
std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The exit status of a wait status: the code, or 128 + the signal.
int exitStatus(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  // A child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

// Everything fork/exec needs, prepared before forking.
struct Spawn {
  std::string program = TIDEWREN_BIN;
  std::vector<std::string> argv;
  std::string stdout_path;
  std::string stderr_path;
  std::string stdin_path = "/dev/null";
  bool append = false;
};

// Starts the binary with its output in files; gives the child's pid or -1.
pid_t spawn(const Spawn& s) {
  std::vector<char*> argv;
  for (const auto& a : s.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (s.append ? O_APPEND : O_TRUNC);
  int out = ::open(s.stdout_path.c_str(), flags, 0644);
  int err = ::open(s.stderr_path.c_str(), flags, 0644);
  int in = ::open(s.stdin_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (out < 0 || err < 0 || in < 0) {
    for (int fd : {out, err, in})
      if (fd >= 0) ::close(fd);
    return -1;
  }
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(s.program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  ::close(in);
  return pid;
}

// Waits up to `limit_ms` for the child; gives the wait status or nullopt when still running.
std::optional<int> waitFor(pid_t pid, int limit_ms) {
  std::optional<int> status;
  WaitFor(
      [&] {
        int ws = 0;
        const pid_t r = ::waitpid(pid, &ws, WNOHANG);
        if (r == pid) status = ws;
        if (r < 0 && errno != EINTR) status = -1;
        return status.has_value();
      },
      std::chrono::milliseconds(limit_ms), std::chrono::milliseconds(2));
  return status;
}

int connectTo(const std::string& host, int port, const std::string& source, std::string& error) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errnoText("socket");
    return -1;
  }
  if (!source.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      error = "bind " + source + ": " + errnoText("bind");
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    ::close(fd);
    error = "bad address " + host;
    return -1;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    error = errnoText("connect");
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval tv{kReadTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

// A text as a YAML double-quoted scalar.
std::string yamlQuoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // The text a"b\c becomes "a\"b\\c", quotes included.
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// Skips every test of the binary when it is to run on PostgreSQL and has no database.
class DriverEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (DefaultDriver() == "postgres" && !pgtest::TestDatabase()) {
      GTEST_SKIP() << "TIDEWREN_TEST_PG is not set (scripts/pg-cluster.sh start gives one)";
    }
  }
};

// The initialiser runs before main, so linking this code is enough to register the environment.
// GoogleTest takes ownership of the object; it must not be deleted here.
[[maybe_unused]] const ::testing::Environment* const kDriverEnvironment =
    ::testing::AddGlobalTestEnvironment(new DriverEnvironment);

}  // namespace

const char* BinaryPath() { return TIDEWREN_BIN; }

std::string DefaultDriver() {
  const char* d = std::getenv("TIDEWREN_E2E_DRIVER");
  // Only the exact text "postgres" selects PostgreSQL; unset or any other spelling gives "bolt".
  return d && std::string_view(d) == "postgres" ? "postgres" : "bolt";
}

// ---- files -------------------------------------------------------------------------------

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tidewren-e2e-XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl holds the real name afterwards. A constructor has
  // no error to return, hence the abort.
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error_code remove_all reports failure there instead of throwing, which would end the
  // program from inside a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  std::string path = path_ + "/" + name;
  // The temporary stream is closed at the end of this statement, so the content is written out
  // before the path is handed back. An existing file is replaced.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  return path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then tells which port it was. The socket is closed
  // before returning, so the port is not reserved. Failure gives 0.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return 0;
  }
  int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

RunResult RunBinary(const std::vector<std::string>& args, int limit_seconds, const std::string& argv0) {
  return RunProgram(TIDEWREN_BIN, args, limit_seconds, argv0);
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, int limit_seconds,
                     const std::string& argv0) {
  return RunProgramWithInput(program, args, std::nullopt, limit_seconds, argv0);
}

RunResult RunProgramWithInput(const std::string& program, const std::vector<std::string>& args,
                              const std::optional<std::string>& input, int limit_seconds, const std::string& argv0) {
  TempDir dir;
  Spawn s;
  if (input) s.stdin_path = dir.Write("stdin", *input);
  s.program = program;
  s.argv.push_back(argv0.empty() ? program : argv0);
  s.argv.insert(s.argv.end(), args.begin(), args.end());
  s.stdout_path = dir.Path() + "/stdout";
  s.stderr_path = dir.Path() + "/stderr";
  RunResult r;
  pid_t pid = spawn(s);
  if (pid < 0) {
    r.err = "spawn failed";
    return r;
  }
  auto ws = waitFor(pid, limit_seconds * 1000);
  if (!ws) {
    r.timed_out = true;
    ::kill(pid, SIGKILL);
    ws = waitFor(pid, kStopLimitMs);
  }
  r.status = ws ? exitStatus(*ws) : -1;
  r.out = ReadFile(s.stdout_path);
  r.err = ReadFile(s.stderr_path);
  return r;
}

// ---- HTTP ----------------------------------------------------------------------------------

std::string Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return "";
}

std::vector<std::string> Response::HeaderValues(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) out.push_back(v);
  return out;
}

std::expected<Connection, std::string> Connection::Open(int port, const std::string& host, const std::string& source) {
  std::string error;
  int fd = connectTo(host, port, source, error);
  if (fd < 0) return std::unexpected(error);
  return Connection(fd, host + ":" + std::to_string(port));
}

Connection Connection::Over(int fd, std::string host, std::unique_ptr<Transport> transport) {
  Connection c(fd, std::move(host));
  c.transport_ = std::move(transport);
  return c;
}

Connection::Connection(Connection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), host_(std::move(other.host_)), buf_(std::move(other.buf_)),
      transport_(std::move(other.transport_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    host_ = std::move(other.host_);
    buf_ = std::move(other.buf_);
    transport_ = std::move(other.transport_);
  }
  return *this;
}

Connection::~Connection() { Close(); }

void Connection::Close() {
  transport_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buf_.clear();
}

std::expected<void, std::string> Connection::SendRaw(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected("connection closed");
  while (!bytes.empty()) {
    ssize_t n = transport_ ? transport_->Send(bytes.data(), bytes.size())
                           : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(errnoText("send"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

bool Connection::fill(std::string& error) {
  if (fd_ < 0) {
    error = "connection closed";
    return false;
  }
  char tmp[16384];
  for (;;) {
    ssize_t n = transport_ ? transport_->Recv(tmp, sizeof tmp) : ::recv(fd_, tmp, sizeof tmp, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = (errno == EAGAIN || errno == EWOULDBLOCK) ? "timeout waiting for the server" : errnoText("recv");
      return false;
    }
    if (n == 0) {
      error = "connection closed by the server";
      return false;
    }
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
  }
}

std::expected<Response, std::string> Connection::Request(const std::string& method, const std::string& path,
                                                         const std::string& body, const Headers& headers) {
  bool has_host = false, has_length = false;
  for (const auto& [k, v] : headers) {
    has_host |= iequals(k, "Host");
    has_length |= iequals(k, "Content-Length") || iequals(k, "Transfer-Encoding");
  }
  std::string req = method + " " + path + " HTTP/1.1\r\n";
  if (!has_host) req += "Host: " + host_ + "\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  bool carries_body = !body.empty() || method == "POST" || method == "PATCH" || method == "PUT";
  if (!has_length && carries_body) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n";
  req += body;
  if (auto sent = SendRaw(req); !sent) return std::unexpected(sent.error());
  auto response = ReadResponse(method == "HEAD");
  if (response) Record(method, path, body, *response);
  return response;
}

std::expected<Response, std::string> Connection::ReadResponse(bool head) {
  std::string error;
  std::size_t end;
  while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(error)) return std::unexpected(error);
  }
  std::string head_block = buf_.substr(0, end);
  // The 4 covers the blank line's "\r\n\r\n", so buf_ now starts at the body.
  buf_.erase(0, end + 4);

  Response r;
  std::istringstream lines(head_block);
  std::string line;
  std::getline(lines, line);
  line = trim(line);
  // "HTTP/1.1 200 OK"
  auto sp1 = line.find(' ');
  if (!line.starts_with("HTTP/") || sp1 == std::string::npos) return std::unexpected("bad status line: " + line);
  auto sp2 = line.find(' ', sp1 + 1);
  // In "HTTP/1.1 200 OK" the spaces are at 8 and 12, so three characters from 9 are read. Without
  // a second space the huge count is cut at the end of the line and the reason stays empty.
  r.status = std::atoi(line.substr(sp1 + 1, sp2 - sp1 - 1).c_str());
  if (sp2 != std::string::npos) r.reason = line.substr(sp2 + 1);
  while (std::getline(lines, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    r.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
  }

  // These answers have no body whatever their headers say; waiting for one would run into the
  // timeout. A 1xx answer is returned on its own, so the final answer needs another ReadResponse.
  if (head || r.status / 100 == 1 || r.status == 204 || r.status == 304) return r;

  // Checked before Content-Length because chunked framing takes precedence in HTTP when both are
  // present.
  if (lower(r.Header("Transfer-Encoding")).find("chunked") != std::string::npos) {
    for (;;) {
      std::size_t eol;
      while ((eol = buf_.find("\r\n")) == std::string::npos)
        if (!fill(error)) return std::unexpected(error);
      // The size is hexadecimal and parsing stops at the first other character, so "1a;x=1" gives
      // 26 and the extension is ignored.
      std::size_t size = std::strtoul(buf_.substr(0, eol).c_str(), nullptr, 16);
      buf_.erase(0, eol + 2);
      // Trailer lines are dropped, not added to the headers. The loop ends when a line break
      // stands at position 0, which is the empty line.
      if (size == 0) {
        // Trailers end with an empty line.
        while ((eol = buf_.find("\r\n")) != 0) {
          if (eol == std::string::npos) {
            if (!fill(error)) return std::unexpected(error);
          } else {
            buf_.erase(0, eol + 2);
          }
        }
        buf_.erase(0, 2);
        return r;
      }
      // The 2 is the line break after the chunk's data; it is awaited and erased but kept out of
      // the body.
      while (buf_.size() < size + 2)
        if (!fill(error)) return std::unexpected(error);
      r.body.append(buf_, 0, size);
      buf_.erase(0, size + 2);
    }
  }

  std::string length = r.Header("Content-Length");
  if (!length.empty()) {
    std::size_t n = std::strtoull(length.c_str(), nullptr, 10);
    while (buf_.size() < n)
      if (!fill(error)) return std::unexpected(error);
    // Just n bytes are taken, so the start of a following answer stays in buf_.
    r.body = buf_.substr(0, n);
    buf_.erase(0, n);
    return r;
  }

  // No length: the body runs to the end of the connection.
  auto rest = ReadUntilClose();
  if (!rest) return std::unexpected(rest.error());
  r.body = *rest;
  return r;
}

std::expected<std::string, std::string> Connection::ReadUntilClose() {
  std::string error;
  while (fill(error)) {
  }
  // A reset counts as a close too, and what arrived before it is kept. A timeout or any other
  // error fails, leaving buf_ as it is.
  if (error != "connection closed by the server" && error.rfind("recv: Connection reset", 0) != 0)
    return std::unexpected(error);
  // Moved out first, because Close clears buf_.
  std::string out = std::move(buf_);
  Close();
  return out;
}

// ---- cookies -------------------------------------------------------------------------------

void CookieJar::Update(const Response& r) {
  for (const auto& header : r.HeaderValues("Set-Cookie")) {
    std::string_view h = header;
    auto semi = h.find(';');
    std::string_view pair = h.substr(0, semi);
    auto eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name = trim(pair.substr(0, eq));
    std::string value = trim(pair.substr(eq + 1));
    bool expired = value.empty();
    // Walks the attributes one by one. With "a=b; Path=/; Max-Age=0" the rounds see "Path=/" and
    // then "Max-Age=0", which marks the cookie expired. Expires is not looked at.
    while (semi != std::string_view::npos) {
      h.remove_prefix(semi + 1);
      semi = h.find(';');
      std::string attr = trim(h.substr(0, semi));
      // "max-age=" has 8 characters, so the number starts at offset 8; lower-casing keeps the
      // length, so the offset fits the unchanged text.
      if (lower(attr).starts_with("max-age=") && std::atoi(attr.c_str() + 8) <= 0) expired = true;
    }
    if (expired) {
      cookies_.erase(name);
    } else {
      cookies_[name] = value;
    }
  }
}

std::string CookieJar::Session() const {
  auto it = cookies_.find(std::string(kSessionCookie));
  return it == cookies_.end() ? "" : it->second;
}

Headers CookieJar::With(Headers headers) const {
  if (cookies_.empty()) return headers;
  std::string value;
  for (const auto& [k, v] : cookies_) {
    // Cookies are joined in name order, as the map sorts them: "a=1; b=2".
    if (!value.empty()) value += "; ";
    value += k + "=" + v;
  }
  headers.emplace_back("Cookie", value);
  return headers;
}

// ---- server --------------------------------------------------------------------------------

Server::Server(ServerOptions options) : options_(std::move(options)) {
  store_path_ = options_.path.empty() ? dir_.Path() + "/store.db" : options_.path;
  config_path_ = dir_.Path() + "/tidewren.yaml";
  stderr_path_ = dir_.Path() + "/stderr.log";
  port_file_ = dir_.Path() + "/ports";
}

Server::~Server() {
  // The process has to end before the members go, as dir_ holds its store, configuration and log.
  Stop();
  schema_.reset();  // only once the server is gone
}

std::expected<void, std::string> Server::Start() {
  if (pid_ > 0) return std::unexpected("already running");
  if (options_.driver == "postgres" && options_.path.empty() && !schema_) {
    auto schema = pgtest::Schema::Create();
    if (!schema) return std::unexpected("no PostgreSQL schema: " + schema.error());
    schema_ = std::make_unique<pgtest::Schema>(std::move(*schema));
    store_path_ = schema_->Conninfo();
  }
  port_ = 0;
  metrics_port_ = 0;
  redirect_port_ = 0;
  std::string yaml = "database:\n  driver: " + yamlQuoted(options_.driver) + "\n  path: " + yamlQuoted(store_path_) + "\n" +
                     options_.database_yaml +
                     "users:\n  allow_register: " + (options_.allow_register ? "true" : "false") + "\n" +
                     "server:\n  listen: \"" + ListenAddress() + "\"\n  port_file: " + yamlQuoted(port_file_) +
                     "\n  debug: " + (options_.debug ? "true" : "false") + "\n";
  if (options_.max_body_bytes) yaml += "  max_body_bytes: " + std::to_string(*options_.max_body_bytes) + "\n";
  yaml += options_.extra_yaml;
  dir_.Write("tidewren.yaml", yaml);

  std::error_code ec;
  std::filesystem::remove(port_file_, ec);  // the file of an earlier run names its ports
  run_stderr_offset_ = std::filesystem::exists(stderr_path_, ec) ? std::filesystem::file_size(stderr_path_, ec) : 0;

  Spawn s;
  s.argv = {TIDEWREN_BIN, "-c", config_path_};
  s.stdout_path = dir_.Path() + "/stdout.log";
  s.stderr_path = stderr_path_;
  s.append = true;
  pid_ = spawn(s);
  if (pid_ < 0) return std::unexpected("spawn failed");

  // The server writes the file (renamed into place whole) once every listener listens.
  std::optional<int> exited;
  const bool listening = WaitFor(
      [&] {
        int ws = 0;
        if (::waitpid(pid_, &ws, WNOHANG) == pid_) {
          exited = ws;
          return true;
        }
        return std::filesystem::exists(port_file_, ec);
      },
      std::chrono::milliseconds(kStartLimitMs), std::chrono::milliseconds(2));
  if (exited) {
    pid_ = -1;
    return std::unexpected("server exited with status " + std::to_string(exitStatus(*exited)) + "; stderr:\n" +
                           LastRunStderr());
  }
  if (!listening) {
    Kill();
    return std::unexpected("server did not listen within 10 s; stderr:\n" + LastRunStderr());
  }
  std::istringstream ports(ReadFile(port_file_));
  for (std::string key; ports >> key;) {
    int port = 0;
    ports >> port;
    if (key == "listen:") port_ = port;
    if (key == "metrics_listen:") metrics_port_ = port;
    if (key == "redirect_listen:") redirect_port_ = port;
  }
  if (port_ <= 0) {
    Kill();
    return std::unexpected("no API port in " + port_file_ + ": " + ReadFile(port_file_));
  }
  return {};
}

int Server::waitExit(int limit_ms) {
  auto ws = waitFor(pid_, limit_ms);
  // On a timeout pid_ stays set. Stop tests pid_ rather than the result, because -1 can also come
  // from a failed wait.
  if (!ws) return -1;
  pid_ = -1;
  return *ws;
}

int Server::Stop() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int ws = waitExit(kStopLimitMs);
  if (pid_ > 0) return Kill();
  return ws;
}

int Server::Kill() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGKILL);
  auto ws = waitFor(pid_, 60000);
  // Cleared whatever the wait gave, so the object can be started again.
  pid_ = -1;
  return ws.value_or(-1);
}

std::expected<void, std::string> Server::Restart() {
  // The result is ignored, so this also starts a server that was not running. Connections opened
  // before are of no use afterwards.
  Stop();
  return Start();
}

bool Server::Running() {
  if (pid_ <= 0) return false;
  int ws = 0;
  // An ended process is reaped here and its status discarded, so a Stop after this gives -1.
  if (::waitpid(pid_, &ws, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

std::string Server::Stderr() const { return ReadFile(stderr_path_); }

std::string Server::LastRunStderr() const {
  std::string all = Stderr();
  // substr throws when the offset lies past the end, which a log that has shrunk or cannot be read
  // would cause; the whole text is given then.
  return run_stderr_offset_ <= all.size() ? all.substr(run_stderr_offset_) : all;
}

std::expected<Connection, std::string> Server::Connect() const { return Connection::Open(port_); }

std::expected<Connection, std::string> Server::ConnectFrom(const std::string& source) const {
  return Connection::Open(port_, "127.0.0.1", source);
}

std::expected<Response, std::string> Server::Request(const std::string& method, const std::string& path,
                                                     const std::string& body, const Headers& headers) const {
  // The connection lives for this call alone and is closed on return, so nothing is kept alive
  // between two requests.
  auto c = Connect();
  if (!c) return std::unexpected(c.error());
  return c->Request(method, path, body, headers);
}

}  // namespace tidewren::e2e
