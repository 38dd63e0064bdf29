// Start-up: command line, configuration, store, services, routes, then serve until the
// listener fails. Every failure here is one log line and exit status 1.
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "api/api.h"
#include "cli/cli.h"
#include "config/config.h"
#include "database/database.h"
#include "log/log.h"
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

}  // namespace

int main(int argc, char** argv) {
  // A peer that closes early must cost a failed write, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  raiseFileLimit();

  const std::string conf_path = cli::Handle(argc, argv);

  auto conf = config::Load(conf_path);
  if (!conf) fatal("failed to load config: " + conf.error().Text());

  auto db = database::Init({conf->Database.Driver, conf->Database.Path,
                            std::chrono::duration_cast<std::chrono::milliseconds>(conf->Database.ReconnectTimeout)});
  if (!db) fatal("failed to init database: " + db.error().Text());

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
  auto served = web::ListenAndServe(conf->Server.Listen, router, options);
  fatal(served ? std::string("server stopped") : served.error().Text());
}
