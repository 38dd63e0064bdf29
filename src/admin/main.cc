// tidewren-admin: maintenance commands that work on a configured database directly.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "admin/copy.h"
#include "admin/exit.h"
#include "admin/user.h"
#include "config/config.h"
#include "database/open/open.h"
#include "twerrors/try.h"

namespace {

using namespace tidewren;

constexpr const char* kHelp =
    "Usage: tidewren-admin <command> [options]\n"
    "\n"
    "Commands:\n"
    "  copy --from FROM.yaml --to TO.yaml\n"
    "        Copies every record (users, sessions, tokens, activities, periods, and\n"
    "        beside them account states, session stamps, token stamps, invites) of the\n"
    "        database configured in FROM.yaml into the one configured in TO.yaml, which\n"
    "        must be empty, then checks the count and digest of each kind. Stop the\n"
    "        services using either database first. Progress goes to standard error.\n"
    "  backup --conf FILE --to PATH\n"
    "        Writes a consistent, compacted copy of the embedded store named in FILE (a\n"
    "        configuration of the service) to the new file PATH; an existing PATH is\n"
    "        refused. The store may be stopped or in use: a running service goes on\n"
    "        serving and writing while the copy is read from one snapshot. The copy is\n"
    "        written beside PATH under a temporary name, synced, then renamed into place.\n"
    "        PostgreSQL is backed up with its own tools (pg_dump, pg_basebackup).\n"
    "  user --conf FILE list\n"
    "        One line per account, tab-separated under a header line: name, created\n"
    "        (RFC 3339, or - when not known), disabled (yes/no), and the counts of its\n"
    "        activities, periods, tokens and live sessions.\n"
    "  user --conf FILE create NAME\n"
    "        Registers NAME with the password read as one line from standard input (the\n"
    "        registration rules apply, whatever users.allow_register says).\n"
    "  user --conf FILE reset-password NAME [--generate]\n"
    "        Sets a new password, read from standard input, or with --generate a random\n"
    "        one printed once; every session and token of NAME ends.\n"
    "  user --conf FILE disable NAME | enable NAME\n"
    "        A disabled account cannot log in or use a token (403 \"Account disabled\");\n"
    "        its sessions and tokens end; its data stays.\n"
    "  user --conf FILE delete NAME\n"
    "        Removes NAME with every session, token, activity and period of theirs.\n"
    "  user --conf FILE invite [--valid 7d]\n"
    "        Prints a one-time code that registers one account while registration is\n"
    "        off (\"invite\" in POST /api/user/register), usable for --valid (days as 7d,\n"
    "        or a duration as in the configuration: 12h, 30m; default 7d).\n"
    "        The user commands work on PostgreSQL while the service runs; on the\n"
    "        embedded store only while the service is stopped (it holds the store's lock).\n"
    "  help  Shows this text (also --help, -h).\n"
    "\n"
    "Exit status: 0 on success, 1 when the command failed, 2 on a usage error.\n";

int usage(const std::string& error) { return admin::Usage(error); }

int failed(const std::string& error) { return admin::Failed(error); }

// The database section of a configuration file.
twerrors::Result<database::Section> section(const std::string& path) {
  TW_ASSIGN(const config::Config conf, config::Load(path));
  return database::Section{conf.Database.Driver, conf.Database.Path};
}

// Whether two sections name one database (the same store file, or the same connection string).
bool sameDatabase(const database::Section& a, const database::Section& b) {
  // "boltdb" and "bolt" are two spellings of one driver, so they must compare equal before the
  // paths are looked at.
  auto family = [](const std::string& d) { return d == "boltdb" ? std::string("bolt") : d; };
  if (family(a.Driver) != family(b.Driver)) return false;
  // Other drivers' connection strings are compared as plain text, character for character.
  if (family(a.Driver) != "bolt") return a.Path == b.Path;
  std::error_code ec;
  // Resolves symbolic links and dot segments, so that different spellings of one file match. The
  // weak form also accepts a path whose file does not exist yet, as a new target's may not.
  const auto pa = std::filesystem::weakly_canonical(a.Path, ec);
  const auto pb = std::filesystem::weakly_canonical(b.Path, ec);
  return ec ? a.Path == b.Path : pa == pb;
}

int copy(const std::vector<std::string_view>& args) {
  std::string from, to;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    std::string* into = a == "--from" ? &from : a == "--to" ? &to : nullptr;
    if (!into) return usage("copy: unknown argument " + std::string(a));
    if (i + 1 >= args.size() || args[i + 1].empty()) return usage("copy: " + std::string(a) + " needs a file");
    if (!into->empty()) return usage("copy: " + std::string(a) + " given twice");
    *into = args[++i];
  }
  if (from.empty()) return usage("copy: --from FILE is required");
  if (to.empty()) return usage("copy: --to FILE is required");

  auto source = section(from);
  if (!source) return failed("copy: " + from + ": " + source.error().Text());
  auto target = section(to);
  if (!target) return failed("copy: " + to + ": " + target.error().Text());
  if (sameDatabase(*source, *target)) return failed("copy: --from and --to name the same database");

  auto in = database::OpenRecordStore(*source);
  if (!in) return failed("copy: opening the source database: " + in.error().Text());
  auto out = database::OpenRecordStore(*target);
  if (!out) return failed("copy: opening the target database: " + out.error().Text());

  admin::CopyOptions options;
  options.progress = [](const std::string& line) { std::fprintf(stderr, "copy: %s\n", line.c_str()); };
  auto copied = admin::Copy(**in, **out, options);
  if (!copied) return failed("copy: " + copied.error().Text());
  std::uint64_t total = 0;
  for (const admin::KindCopied& k : *copied) {
    std::printf("%s: %" PRIu64 " records, digest %016" PRIx64 "\n", k.Name.c_str(), k.Records, k.Digest);
    total += k.Records;
  }
  std::printf("copied %" PRIu64 " records; counts and digests match\n", total);
  return 0;
}

int backup(const std::vector<std::string_view>& args) {
  std::string conf, to;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    std::string* into = a == "--conf" ? &conf : a == "--to" ? &to : nullptr;
    if (!into) return usage("backup: unknown argument " + std::string(a));
    if (i + 1 >= args.size() || args[i + 1].empty()) {
      return usage("backup: " + std::string(a) + (a == "--to" ? " needs a path" : " needs a file"));
    }
    if (!into->empty()) return usage("backup: " + std::string(a) + " given twice");
    *into = args[++i];
  }
  if (conf.empty()) return usage("backup: --conf FILE is required");
  if (to.empty()) return usage("backup: --to PATH is required");

  auto source = section(conf);
  if (!source) return failed("backup: " + conf + ": " + source.error().Text());
  if (source->Driver == "postgres") {
    return failed("backup: " + conf +
                  " names a PostgreSQL database: back it up with its own tools (pg_dump, pg_basebackup)");
  }
  if (source->Driver != "bolt" && source->Driver != "boltdb") {
    return failed("backup: " + conf + ": Database driver " + source->Driver + " not recognized.");
  }
  if (source->Path.empty()) return failed("backup: " + conf + ": database.path is empty");
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(to, ec))) {
    return failed("backup: " + to + " already exists");
  }
  auto bytes = database::WriteCopyOfStore(*source, to);
  if (!bytes) return failed("backup: " + bytes.error().Text());
  std::printf("wrote %s (%" PRIu64 " bytes)\n", to.c_str(), *bytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) return usage("no command given");
  const std::string_view command = args.front();
  args.erase(args.begin());
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (command == "copy") {
    for (std::string_view a : args) {
      if (a == "--help" || a == "-h") {
        std::fputs(kHelp, stdout);
        return 0;
      }
    }
    return copy(args);
  }
  if (command == "backup") {
    for (std::string_view a : args) {
      if (a == "--help" || a == "-h") {
        std::fputs(kHelp, stdout);
        return 0;
      }
    }
    return backup(args);
  }
  if (command == "user") {
    for (std::string_view a : args) {
      if (a == "--help" || a == "-h") {
        std::fputs(kHelp, stdout);
        return 0;
      }
    }
    return admin::User(args);
  }
  return usage("unknown command " + std::string(command));
}
