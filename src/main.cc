// Start-up: command line, configuration, store, services, routes, then serve until the
// listener fails or SIGTERM or SIGINT stops the server. Every failure here is one log line and
// exit status 1; a stop is one log line once the store has closed, and exit status 0.
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/api.h"
#include "backup/backup.h"
#include "cli/cli.h"
#include "config/config.h"
#include "database/open/open.h"
#include "log/log.h"
#include "twerrors/try.h"
#include "metrics/process.h"
#include "metrics/registry.h"
#include "services/activity.h"
#include "services/auth.h"
#include "services/days.h"
#include "services/health.h"
#include "services/import_queue.h"
#include "services/period.h"
#include "services/port.h"
#include "ui/ui.h"
#include "web/web.h"

namespace {

using namespace tidewren;

[[noreturn]] void fatal(const std::string& text) {
  log::Println({text});
  std::exit(1);
}

// Lets the process hold as many connections as the hard limit on descriptors allows.
void raiseFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

// The connection time limits of the configuration.
web::ServerTimeouts Timeouts(const config::Server& server) {
  return {server.Timeouts.Header,
          server.Timeouts.Body,
          server.Timeouts.Write,
          server.Timeouts.Idle,
          static_cast<std::size_t>(server.Timeouts.BodyMinRate),
          server.Timeouts.BodyMinRateAfter};
}

// A listener of its own for GET /metrics from `registry`, which outlives it. Light: one
// socket thread and one worker.
twerrors::Result<std::unique_ptr<web::Server>> MetricsServer(const config::Server& server, const web::Router& router) {
  web::ServerOptions options;
  options.io_threads = 1;
  options.worker_threads = 1;
  options.max_body_bytes = 64 << 10;
  options.timeouts = Timeouts(server);
  TW_ASSIGN(auto listener, web::Server::Make(router, options));
  TW_TRY(listener->Listen(server.MetricsListen));
  log::Println({"Serving metrics on", server.MetricsListen});
  return listener;
}

// Writes the bound ports to `path` ("server.port_file") whole or not at all: into a temp file
// beside it, then renamed over it, so a reader never sees a part. `metrics_port` 0: no line.
twerrors::Status WritePortFile(const std::string& path, unsigned short port, unsigned short metrics_port) {
  std::string text = "listen: " + std::to_string(port) + "\n";
  if (metrics_port != 0) text += "metrics_listen: " + std::to_string(metrics_port) + "\n";
  const std::string temp = path + ".tmp" + std::to_string(::getpid());
  auto failed = [&](const char* step) {
    const std::string why = std::strerror(errno);
    ::unlink(temp.c_str());
    return twerrors::Fault("port file " + path + ": " + step + ": " + why);
  };
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return failed("open");
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (::close(fd) != 0 || !written) return failed("write");
  if (::rename(temp.c_str(), path.c_str()) != 0) return failed("rename");
  return {};
}

// The signals that stop the server gracefully.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// Waits on a thread of its own for the first stop signal, then has every server in `servers`
// shut down within `deadline`. The signals must be blocked in every thread (see main).
std::thread StopOnSignal(std::vector<web::Server*> servers, std::chrono::nanoseconds deadline) {
  return std::thread([servers = std::move(servers), deadline] {
    const sigset_t set = StopSignals();
    int received = 0;
    while (::sigwait(&set, &received) != 0) {
    }
    for (web::Server* server : servers) server->Shutdown(deadline);
  });
}

// The one line of a graceful stop, written when it goes: declared before everything else in
// main, it goes after the server, the services, the routes and the store.
struct StopReport {
  bool stopped = false;
  std::size_t cut = 0;
  ~StopReport() {
    if (!stopped) return;
    if (cut == 0) {
      log::Println({"Server stopped"});
    } else {
      log::Println({"Server stopped,", std::to_string(cut), cut == 1 ? "connection" : "connections",
                    "cut at the shutdown deadline"});
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  StopReport report;
  // SIGTERM and SIGINT are taken by one thread (StopOnSignal): blocked here, before any other
  // thread starts, so that every thread inherits the mask.
  const sigset_t stop_signals = StopSignals();
  ::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A peer that closes early must cost a failed write, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  raiseFileLimit();

  const std::string conf_path = cli::Handle(argc, argv);

  auto conf = config::Load(conf_path);
  if (!conf) fatal("failed to load config: " + conf.error().Text());

  auto db = database::Init({conf->Database.Driver, conf->Database.Path,
                            std::chrono::duration_cast<std::chrono::milliseconds>(conf->Database.ReconnectTimeout)});
  if (!db) fatal("failed to init database: " + db.error().Text());

  std::unique_ptr<backup::Scheduler> backups;
  if (!conf->Backup.Dir.empty()) {
    backup::Options every;
    every.Dir = conf->Backup.Dir;
    every.Interval = conf->Backup.Interval;
    every.Keep = static_cast<std::size_t>(conf->Backup.Keep);
    auto started = backup::Start(*db, std::move(every));
    if (!started) fatal("failed to start backups: " + started.error().Text());
    backups = std::move(*started);
    log::Println({"Backups into", log::Escape(conf->Backup.Dir), "every",
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(conf->Backup.Interval).count()) + "s,",
                  "keeping", std::to_string(conf->Backup.Keep)});
  }

  web::Router router(conf->Server.Debug);

  // One service per resource, each from its options; the route groups translate HTTP to them.
  auto auth = services::NewAuthService(*db, nullptr, services::AuthOptions::FromConfig(conf->Users));
  auto activities = std::make_shared<const services::ActivityService>(*db);
  auto periods = std::make_shared<const services::PeriodService>(*db);
  auto port = std::make_shared<const services::PortService>(*db);
  auto days = std::make_shared<const services::DaysService>(*db);
  auto imports = services::ImportQueue::Make(services::ImportQueue::kBudget, services::ImportQueue::kWaiting);
  auto keys = std::make_shared<const services::IdempotencyService>(
      *db, services::KeySettings{std::chrono::duration_cast<std::chrono::seconds>(conf->Server.IdempotencyTTL),
                                 static_cast<std::size_t>(conf->Server.IdempotencyKeys)});

  web::RouterGroup& users = router.Group("/api/user");
  users.LimitBodies(static_cast<std::size_t>(conf->Server.MaxUserBodyBytes));
  api::User(users, auth);
  api::Tokens(users, auth);
  api::Account(users, auth);
  api::Port(users, port, imports, auth, static_cast<std::size_t>(conf->Server.MaxImportBytes), keys);
  api::Days(users, days, auth);
  api::Activity(router.Group("/api/activity"), activities, auth, keys);
  api::Period(router.Group("/api/period"), periods, auth, keys);
  if (conf->Server.Health) api::Health(router.Group("/"), std::make_shared<const services::HealthService>(*db));
  if (conf->Server.UI) ui::Install(router);

  log::Println({"Starting server on", conf->Server.Listen});

  web::ServerOptions options;
  options.max_body_bytes = static_cast<std::size_t>(conf->Server.MaxBodyBytes);
  options.debug = conf->Server.Debug;
  options.inline_reads = (*db)->ReadsNeverWait();
  options.compress = conf->Server.Compress;
  options.body_budget_bytes = static_cast<std::size_t>(conf->Server.BodyBudgetBytes);
  options.body_budget_per_address = static_cast<std::size_t>(conf->Server.BodyBudgetPerAddress);
  options.trusted_proxies = conf->Server.TrustedProxies;
  options.timeouts = Timeouts(conf->Server);
  // Lives as long as the process: the listeners read it until the end.
  static metrics::Registry& registry = *new metrics::Registry;
  web::Router metrics_router(false);
  std::unique_ptr<web::Server> metrics_server;
  std::thread metrics_thread;
  if (!conf->Server.MetricsListen.empty()) {
    options.metrics = &registry;
    metrics::RegisterProcess(registry);
    (*db)->RegisterMetrics(registry);
    auth->RegisterMetrics(registry);
    metrics_router.Group("/").GET("/metrics", [](web::Context& c) {
      c.Data(200, metrics::Registry::kContentType, registry.Expose());
    }, "metrics");
    auto listener = MetricsServer(conf->Server, metrics_router);
    if (!listener) fatal("metrics listener: " + listener.error().Text());
    metrics_server = std::move(*listener);
  }

  auto server = web::Server::Make(router, options);
  if (!server) fatal(server.error().Text());
  if (auto listening = (*server)->Listen(conf->Server.Listen); !listening) fatal(listening.error().Text());
  if (!conf->Server.PortFile.empty()) {
    const unsigned short metrics_port = metrics_server ? metrics_server->Port() : 0;
    if (auto written = WritePortFile(conf->Server.PortFile, (*server)->Port(), metrics_port); !written) {
      fatal(written.error().Text());
    }
  }
  std::vector<web::Server*> servers{server->get()};
  if (metrics_server) {
    servers.push_back(metrics_server.get());
    metrics_thread = std::thread([&metrics_server] {
      if (auto served = metrics_server->Serve(); !served) fatal("metrics listener: " + served.error().Text());
    });
  }

  std::thread signals = StopOnSignal(servers, conf->Server.ShutdownTimeout);
  auto served = (*server)->Serve();
  if (!served) fatal(served.error().Text());
  signals.join();  // it asked for the stop that has just ended
  if (metrics_thread.joinable()) metrics_thread.join();
  if (backups) backups->Stop();
  report.stopped = true;
  report.cut = (*server)->ConnectionsCut();
  return 0;  // the servers go first, then the services, the routes, the backups and the store
}
