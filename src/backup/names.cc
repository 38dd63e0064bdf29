/*
 * Makes the names of backup files and recognises them again. Both directions share the prefix and
 * suffix, so changing either also changes which existing files count as backups.
 */
#include <ctime>

#include "backup/backup.h"

namespace tidewren::backup {

namespace {
constexpr std::string_view kPrefix = "tidewren-";
constexpr std::string_view kSuffix = ".db";
constexpr std::string_view kStampForm = "YYYYMMDDTHHMMSSZ";
}  // namespace

std::string FileName(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  return std::string(kPrefix) + stamp + std::string(kSuffix);
}

bool IsBackupName(std::string_view name) {
  // The full length is 9 + 16 + 3 = 28; checking it first keeps the stamp cut out below exactly as
  // long as the form it is compared with.
  if (name.size() != kPrefix.size() + kStampForm.size() + kSuffix.size()) return false;
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  const std::string_view stamp = name.substr(kPrefix.size(), kStampForm.size());
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    const char form = kStampForm[i];
    const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
    if (form == 'T' || form == 'Z' ? stamp[i] != form : !digit) return false;
  }
  return true;
}

}  // namespace tidewren::backup
