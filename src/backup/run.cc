#include <filesystem>

#include "backup/backup.h"
#include "log/log.h"
#include "twerrors/try.h"

namespace tidewren::backup {

Result<Made> RunOnce(database::Database& db, const Options& options, std::chrono::system_clock::time_point now,
                     const std::atomic<bool>* stop) {
  Made made;
  made.Path = (std::filesystem::path(options.Dir) / FileName(now)).string();
  const auto began = std::chrono::steady_clock::now();
  TW_ASSIGN(made.Bytes, db.WriteCopy(made.Path, stop));
  made.Took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  auto removed = Prune(options.Dir, options.Keep);
  if (!removed) {
    return twerrors::Fault("wrote " + made.Path + ", then removing older backups failed: " + removed.error().Text());
  }
  made.Removed = std::move(*removed);
  return made;
}

std::string Describe(const Result<Made>& outcome, std::chrono::nanoseconds interval) {
  if (!outcome) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(interval).count();
    // Whole seconds are shown as seconds: 90000 ms gives "90s", while 1500 ms gives "1500ms".
    const std::string next = ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
    return "backup failed: " + log::Escape(outcome.error().Text()) + "; next try in " + next;
  }
  std::string line = "backup: wrote " + log::Escape(outcome->Path) + " (" + std::to_string(outcome->Bytes) +
                     " bytes, " + std::to_string(outcome->Took.count()) + " ms)";
  if (!outcome->Removed.empty()) line += ", removed " + std::to_string(outcome->Removed.size()) + " older";
  return line;
}

}  // namespace tidewren::backup
