// The configuration file and the process-wide active configuration.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "config/values.h"

#include "twerrors/twerrors.h"

namespace tidewren::config {

struct Database {
  std::string Driver;  // "driver"
  std::string Path;    // "path"
  // "reconnect_timeout" (PostgreSQL): how long an operation keeps trying while the database
  // cannot be reached (a failover); from 1s to 1h.
  std::chrono::nanoseconds ReconnectTimeout = std::chrono::seconds(30);
};

struct Users {
  bool AllowRegister = false;  // "allow_register"
  // "debug": one diagnostic line on standard error for every bcrypt run, with its cost.
  bool Debug = false;
  // "hash_threads": the threads that run bcrypt; 0: one per core. At most 1024.
  std::int64_t HashThreads = 0;
  // "hash_queue": how many bcrypt runs may wait for a thread before logins and registrations
  // are refused with 503; 0: 256, or 32 per core on more than 8 cores. At most 1048576.
  std::int64_t HashQueue = 0;
  // "login_failures_per_pair", "login_failures_per_address": failed logins of one user name
  // from one client address, and of any names from one address, within the window before
  // further attempts are delayed (429); 0: no limit.
  std::int64_t LoginFailuresPerPair = 10;
  std::int64_t LoginFailuresPerAddress = 100;
  // "login_failure_window": a duration text ("15m", "1h30m"), from 1s to 24h.
  std::chrono::nanoseconds LoginFailureWindow = std::chrono::minutes(15);
  // "max_sessions": sessions kept per user, 1 to 1,000,000; a login beyond removes the
  // user's oldest sessions.
  std::int64_t MaxSessions = 1000;
};

// How long a connection may take over each step ("server.timeouts"); each is positive.
struct Timeouts {
  std::chrono::nanoseconds Header = std::chrono::seconds(60);  // "header": the whole header block
  std::chrono::nanoseconds Body = std::chrono::seconds(60);    // "body": between two body reads
  std::chrono::nanoseconds Write = std::chrono::seconds(60);   // "write": between two answer writes
  std::chrono::nanoseconds Idle = std::chrono::seconds(75);    // "idle": awaiting the next request
  // "body_min_rate": bytes a second that a body must average once "body_min_rate_after" has
  // passed since its reading began (else 408); 0: no minimum.
  std::int64_t BodyMinRate = 1024;
  std::chrono::nanoseconds BodyMinRateAfter = std::chrono::seconds(10);  // "body_min_rate_after"
};

struct Server {
  std::string Listen;  // "listen"
  bool Debug = false;  // "debug"
  // "ui": the web client is served at "/" and below (the API under /api/ is unchanged).
  bool UI = false;
  // "compress": JSON answers of 1 KiB or more and the export are sent compressed (brotli or
  // gzip) when the request's Accept-Encoding allows (web::ServerOptions::compress).
  bool Compress = false;
  // "max_body_bytes": request bodies above this size are answered 413.
  std::int64_t MaxBodyBytes = std::int64_t{16} << 20;
  // "max_user_body_bytes": the same for the routes under /api/user.
  std::int64_t MaxUserBodyBytes = std::int64_t{64} << 10;
  // "max_import_bytes": the bodies of POST /api/user/import, in place of both limits above;
  // they are held apart from the body budget below (api::Port).
  std::int64_t MaxImportBytes = std::int64_t{256} << 20;
  // "body_budget_bytes": the request bodies of the whole process, being read or served.
  std::int64_t BodyBudgetBytes = std::int64_t{256} << 20;
  // "body_budget_per_address": of that budget, what one client address (an IPv6 one by its
  // /64) may hold; 0 (unset): an eighth of the budget.
  std::int64_t BodyBudgetPerAddress = 0;
  config::Timeouts Timeouts;  // "timeouts"
  // "trusted_proxies": peers whose X-Forwarded-For and X-Forwarded-Host are believed.
  std::vector<Network> TrustedProxies;
  // "health": GET and HEAD /healthz (the process serves) and /readyz (the database answers).
  bool Health = false;
  // "metrics_listen": "host:port" of a second listener serving GET /metrics alone; empty: none.
  std::string MetricsListen;
  // "port_file": once every listener listens, the ports they bound are written to this file
  // (a temp file renamed into place): "listen: <port>" and, with a metrics listener,
  // "metrics_listen: <port>", one a line. Empty: no file.
  std::string PortFile;
  // "shutdown_timeout": on SIGTERM or SIGINT, how long the requests in flight may take to be
  // answered before their connections are closed.
  std::chrono::nanoseconds ShutdownTimeout = std::chrono::seconds(10);
  // "idempotency_ttl" (1s to 8760h): how long a stored Idempotency-Key is answered again;
  // "idempotency_keys" (1 to 1000000): the most keys one user holds, the oldest dropped first.
  std::chrono::nanoseconds IdempotencyTTL = std::chrono::hours(24);
  std::int64_t IdempotencyKeys = 1000;
};

// Copies of the embedded store written while it serves ("backup").
struct Backup {
  // "dir": where the copies go; empty: no backups.
  std::string Dir;
  // "interval": a duration text, from 1s to 8760h: the time between two copies, and from
  // start-up to the first.
  std::chrono::nanoseconds Interval = std::chrono::hours(24);
  // "keep": how many copies stay, the newest; at least 1, at most 100000.
  std::int64_t Keep = 7;
};

struct Config {
  config::Database Database;  // "database"
  config::Users Users;        // "users"
  config::Server Server;      // "server"
  config::Backup Backup;      // "backup"
};

// Reads the first YAML document of the file into the active configuration and gives a copy.
// Errors: the system's error naming the path, "EOF" for no document, a syntax error naming
// its line, or the list of every type fault with its line.
twerrors::Result<Config> Load(const std::string& path);

// The active configuration (empty until Load fills it); read-only after start-up.
const Config& Active();

namespace internal {
// Replaces the active configuration (start-up and tests only).
void SetActive(const Config& c);
}  // namespace internal

}  // namespace tidewren::config
