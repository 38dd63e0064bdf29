/*
 * Lists the backup names in a directory, sorts them oldest first and deletes from the front until
 * the wanted number is left.
 */
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "backup/backup.h"

namespace tidewren::backup {

Result<std::vector<std::string>> Prune(const std::string& dir, std::size_t keep) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (IsBackupName(name) && it->is_regular_file(ec)) names.push_back(name);
  }
  if (ec) return twerrors::Fault("list " + dir + ": " + ec.message());
  std::sort(names.begin(), names.end());
  std::vector<std::string> removed;
  // Adding keep to i, not subtracting it from the size, avoids unsigned wraparound when there are
  // fewer files than keep. With 5 names and keep 3, indexes 0 and 1 go.
  for (std::size_t i = 0; i + keep < names.size(); ++i) {
    const std::string path = (std::filesystem::path(dir) / names[i]).string();
    // False without an error means the file was already gone, which is no failure.
    if (!std::filesystem::remove(path, ec) && ec) return twerrors::Fault("remove " + path + ": " + ec.message());
    removed.push_back(path);
  }
  return removed;
}

}  // namespace tidewren::backup
