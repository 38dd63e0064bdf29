/*
 * Opens the store and builds the repositories over it into one Database, and feeds WriteCopyFile
 * with bytes from either the open store or a store file on disk.
 */
#include "database/drivers/bolt/db.h"

#include "database/drivers/bolt/copy_file.h"

namespace tidewren::bolt {

namespace {
constexpr mode_t kFileMode = 0700;
constexpr std::chrono::nanoseconds kLockTimeout = std::chrono::seconds(5);
}  // namespace

twerrors::Result<std::shared_ptr<Database>> Init(const database::Section& section) {
  auto store = kv::Store::Open(section.Path, kFileMode, kLockTimeout);
  if (!store) return twerrors::Fail(store.error());
  auto users = newUserRepository(*store);
  if (!users) return twerrors::Fail(users.error());
  auto sessions = newUserSessionRepository(*store);
  if (!sessions) return twerrors::Fail(sessions.error());
  auto periods = newPeriodRepository(*store);
  if (!periods) return twerrors::Fail(periods.error());
  auto activities = newActivityRepository(*store);
  if (!activities) return twerrors::Fail(activities.error());
  auto tokens = newTokenRepository(*store);
  if (!tokens) return twerrors::Fail(tokens.error());
  // The arguments follow the constructor's order, activities before periods, not the order they
  // were made in. The store is moved only here, since every repository above is built from it.
  return std::make_shared<Database>(std::move(*store), std::move(*users), std::move(*sessions),
                                    std::move(*activities), std::move(*periods), std::move(*tokens));
}

twerrors::Result<std::uint64_t> Database::WriteCopy(const std::string& path, const std::atomic<bool>* stop) {
  return WriteCopyFile(path, [this](int fd) { return store->CopyTo(fd); }, stop);
}

twerrors::Result<std::uint64_t> WriteCopyOfFile(const std::string& storePath, const std::string& path) {
  // Capturing by reference holds because the copying thread is joined before WriteCopyFile
  // returns. No stop flag is passed, so nothing ends this copy early.
  return WriteCopyFile(path, [&](int fd) { return kv::CopyFileTo(storePath, fd); });
}

}  // namespace tidewren::bolt
