// Start-up: command line, configuration, store, services, routes, then serve until the
// listener fails. Every failure here is one log line and exit status 1.
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "api/api.h"
#include "backup/backup.h"
#include "cli/cli.h"
#include "config/config.h"
#include "database/database.h"
#include "log/log.h"
#include "metrics/process.h"
#include "metrics/registry.h"
#include "services/auth.h"
#include "services/period.h"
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

// Serves GET /metrics from `registry` on a listener of its own, on a thread of its own, for
// the life of the process; a listener that fails ends the process as the main one does.
void ServeMetrics(const config::Server& server, const metrics::Registry& registry) {
  auto router = std::make_shared<web::Router>(false);
  router->Group("/").GET("/metrics", [&registry](web::Context& c) {
    c.Data(200, metrics::Registry::kContentType, registry.Expose());
  }, "metrics");
  web::ServerOptions options;
  options.io_threads = 1;
  options.worker_threads = 1;
  options.max_body_bytes = 64 << 10;
  options.timeouts = {server.Timeouts.Header, server.Timeouts.Body, server.Timeouts.Write, server.Timeouts.Idle};
  log::Println({"Serving metrics on", server.MetricsListen});
  std::thread([router, options, listen = server.MetricsListen] {
    auto served = web::ListenAndServe(listen, *router, options);
    fatal("metrics listener: " + (served ? std::string("server stopped") : served.error().Text()));
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  // A peer that closes early must cost a failed write, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  raiseFileLimit();

  const std::string conf_path = cli::Handle(argc, argv);

  auto conf = config::Load(conf_path);
  if (!conf) fatal("failed to load config: " + conf.error().Text());

  auto db = database::Init({conf->Database.Driver, conf->Database.Path});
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

  auto auth = services::NewAuthService(*db);
  auto periods = std::make_shared<const services::PeriodService>(*db);

  web::RouterGroup& users = router.Group("/api/user");
  users.LimitBodies(static_cast<std::size_t>(conf->Server.MaxUserBodyBytes));
  api::User(users, auth);
  api::Tokens(users, auth);
  api::Port(users, *db, auth, static_cast<std::size_t>(conf->Server.MaxBodyBytes));
  api::Activity(router.Group("/api/activity"), *db, auth);
  api::Period(router.Group("/api/period"), *db, periods, auth);
  if (conf->Server.Health) api::Health(router.Group("/"), *db);
  if (conf->Server.UI) ui::Install(router);

  log::Println({"Starting server on", conf->Server.Listen});

  web::ServerOptions options;
  options.max_body_bytes = static_cast<std::size_t>(conf->Server.MaxBodyBytes);
  options.debug = conf->Server.Debug;
  options.inline_reads = (*db)->ReadsNeverWait();
  options.body_budget_bytes = static_cast<std::size_t>(conf->Server.BodyBudgetBytes);
  options.trusted_proxies = conf->Server.TrustedProxies;
  options.timeouts = {conf->Server.Timeouts.Header, conf->Server.Timeouts.Body, conf->Server.Timeouts.Write,
                      conf->Server.Timeouts.Idle};
  // Lives as long as the process: the listeners read it until the end.
  static metrics::Registry& registry = *new metrics::Registry;
  if (!conf->Server.MetricsListen.empty()) {
    options.metrics = &registry;
    metrics::RegisterProcess(registry);
    (*db)->RegisterMetrics(registry);
    auth->RegisterMetrics(registry);
    ServeMetrics(conf->Server, registry);
  }
  auto served = web::ListenAndServe(conf->Server.Listen, router, options);
  if (backups) backups->Stop();
  fatal(served ? std::string("server stopped") : served.error().Text());
}
