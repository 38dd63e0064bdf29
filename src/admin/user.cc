// tidewren-admin user: list, create, reset-password, disable, enable, delete, invite.
#include "admin/user.h"

#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "admin/exit.h"
#include "chrono/time.h"
#include "config/config.h"
#include "config/values.h"
#include "database/open/open.h"
#include "internal/generate/id.h"
#include "services/auth.h"
#include "twerrors/try.h"

namespace tidewren::admin {

namespace {

constexpr std::chrono::seconds kDefaultValid = std::chrono::hours(24 * 7);
constexpr std::size_t kGeneratedLength = 20;

// An error as the operator reads it: a refusal's own text, or the fault's.
std::string textOf(const twerrors::Error& e) { return e.IsTW() ? e.TW()->Text() : e.Text(); }

// The command line of `user`, parsed.
struct userArgs {
  std::string conf;
  std::string command;
  std::vector<std::string> operands;
  bool generate = false;
  std::optional<std::string> valid;
};

// A duration as the configuration writes one ("12h", "90m"), or a whole number of days ("7d").
std::optional<std::chrono::seconds> parseValid(std::string_view text) {
  if (text.size() > 1 && text.back() == 'd') {
    std::int64_t days = 0;
    for (char c : text.substr(0, text.size() - 1)) {
      if (c < '0' || c > '9' || days > 100000) return std::nullopt;
      days = days * 10 + (c - '0');
    }
    if (days == 0) return std::nullopt;
    return std::chrono::hours(24 * days);
  }
  const auto d = config::ParseDuration(text);
  if (!d || *d < std::chrono::seconds(1)) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(*d);
}

// Parses into `out`; on a usage error gives its text.
std::optional<std::string> parse(const std::vector<std::string_view>& args, userArgs& out) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "--conf" || a == "--valid") {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        return std::string(a) + (a == "--conf" ? " needs a file" : " needs a duration");
      }
      if (a == "--conf" ? !out.conf.empty() : out.valid.has_value()) return std::string(a) + " given twice";
      (a == "--conf" ? out.conf : out.valid.emplace()) = args[++i];
    } else if (a == "--generate") {
      out.generate = true;
    } else if (a.starts_with("-")) {
      return "unknown argument " + std::string(a);
    } else if (out.command.empty()) {
      out.command = a;
    } else {
      out.operands.emplace_back(a);
    }
  }
  if (out.conf.empty()) return "--conf FILE is required";
  if (out.command.empty()) return "no command given (list, create, reset-password, disable, enable, delete, invite)";
  const bool named = out.command == "create" || out.command == "reset-password" || out.command == "disable" ||
                     out.command == "enable" || out.command == "delete";
  if (!named && out.command != "list" && out.command != "invite") return "unknown command " + out.command;
  const std::size_t want = named ? 1 : 0;
  if (out.operands.size() < want) return out.command + " needs a NAME";
  if (out.operands.size() > want) return out.command + ": unexpected argument " + out.operands[want];
  if (out.generate && out.command != "reset-password") return "--generate is only for reset-password";
  if (out.valid && out.command != "invite") return "--valid is only for invite";
  if (out.valid && !parseValid(*out.valid)) return "--valid " + *out.valid + " is not a duration (7d, 12h, 30m)";
  return std::nullopt;
}

// One line of standard input without its line end; none at its end before any character.
std::optional<std::string> readPassword() {
  std::string line;
  if (!std::getline(std::cin, line) && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The service's accounts over the configured database, as the service builds them (no
// sweeping of sessions: the command is over before one would start).
struct accounts {
  std::shared_ptr<database::Database> db;
  std::shared_ptr<services::AuthService> auth;
};

twerrors::Result<accounts> open(const std::string& path) {
  TW_ASSIGN(const config::Config conf, config::Load(path));
  const database::Section section{conf.Database.Driver, conf.Database.Path,
                                  std::chrono::duration_cast<std::chrono::milliseconds>(conf.Database.ReconnectTimeout)};
  auto db = database::Init(section);
  if (!db) {
    const bool embedded = section.Driver == "bolt" || section.Driver == "boltdb";
    if (embedded && textOf(db.error()) == "timeout") {
      return twerrors::Fault("the embedded store " + section.Path +
                             " is locked by another process (a running service?): stop the service first");
    }
    return twerrors::Fail(db.error());
  }
  services::AuthOptions options = services::AuthOptions::FromConfig(conf.Users);
  options.sweep.every = std::chrono::nanoseconds(0);
  options.hash_threads = 1;
  return accounts{*db, services::NewAuthService(*db, nullptr, std::move(options))};
}

std::string created(const services::AccountSummary& a) {
  if (!a.created) return "-";
  auto text = chrono::FormatRFC3339(*a.created);
  return text ? *text : "-";
}

int list(services::AuthService& auth) {
  auto all = auth.ListAccounts();
  if (!all) return Failed("user list: " + textOf(all.error()));
  std::printf("name\tcreated\tdisabled\tactivities\tperiods\ttokens\tsessions\n");
  for (const services::AccountSummary& a : *all) {
    std::printf("%s\t%s\t%s\t%zu\t%zu\t%zu\t%zu\n", a.name.c_str(), created(a).c_str(), a.disabled ? "yes" : "no",
                a.activities, a.periods, a.tokens, a.sessions);
  }
  return 0;
}

int run(const userArgs& args, services::AuthService& auth) {
  const std::string what = "user " + args.command + ": ";
  if (args.command == "list") return list(auth);
  if (args.command == "invite") {
    const std::chrono::seconds valid = args.valid ? *parseValid(*args.valid) : kDefaultValid;
    auto code = auth.Invite(valid);
    if (!code) return Failed(what + textOf(code.error()));
    std::printf("%s\n", code->c_str());
    return 0;
  }
  const std::string& name = args.operands.front();
  if (args.command == "create" || (args.command == "reset-password" && !args.generate)) {
    const std::optional<std::string> password = readPassword();
    if (!password) return Failed(what + "no password on standard input");
    if (args.command == "create") {
      if (auto made = auth.Create(name, *password); !made) return Failed(what + textOf(made.error()));
      std::printf("created %s\n", name.c_str());
      return 0;
    }
    if (auto set = auth.SetPassword(name, *password); !set) return Failed(what + textOf(set.error()));
    std::printf("reset the password of %s; its sessions and tokens ended\n", name.c_str());
    return 0;
  }
  if (args.command == "reset-password") {
    const std::string password = generate::ID("", kGeneratedLength);
    if (auto set = auth.SetPassword(name, password); !set) return Failed(what + textOf(set.error()));
    // The password alone on standard output, so that a script can take it.
    std::printf("%s\n", password.c_str());
    std::fprintf(stderr, "reset the password of %s; its sessions and tokens ended\n", name.c_str());
    return 0;
  }
  twerrors::Status done = args.command == "disable" ? auth.Disable(name)
                        : args.command == "enable"  ? auth.Enable(name)
                                                    : auth.Remove(name);
  if (!done) return Failed(what + textOf(done.error()));
  if (args.command == "disable") std::printf("disabled %s; its sessions ended, its tokens are refused and end when it is enabled\n", name.c_str());
  if (args.command == "enable") std::printf("enabled %s\n", name.c_str());
  if (args.command == "delete") std::printf("deleted %s with everything of theirs\n", name.c_str());
  return 0;
}

}  // namespace

int User(const std::vector<std::string_view>& argv) {
  userArgs args;
  if (auto error = parse(argv, args)) return Usage("user: " + *error);
  auto opened = open(args.conf);
  if (!opened) return Failed("user: " + args.conf + ": " + textOf(opened.error()));
  return run(args, *opened->auth);
}

}  // namespace tidewren::admin
