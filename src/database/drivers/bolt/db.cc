#include "database/drivers/bolt/db.h"

#include "database/drivers/bolt/copy_file.h"
#include "twerrors/try.h"

namespace tidewren::bolt {

namespace {
constexpr mode_t kFileMode = 0700;
constexpr std::chrono::nanoseconds kLockTimeout = std::chrono::seconds(5);
}  // namespace

twerrors::Result<std::shared_ptr<Database>> Init(const database::Section& section) {
  TW_ASSIGN(std::shared_ptr<kv::Store> store, kv::Store::Open(section.Path, kFileMode, kLockTimeout));
  TW_ASSIGN(std::unique_ptr<userRepository> users, newUserRepository(store));
  TW_ASSIGN(std::unique_ptr<userSessionRepository> sessions, newUserSessionRepository(store));
  TW_ASSIGN(std::unique_ptr<periodRepository> periods, newPeriodRepository(store));
  TW_ASSIGN(std::unique_ptr<activityRepository> activities, newActivityRepository(store));
  TW_ASSIGN(std::unique_ptr<tokenRepository> tokens, newTokenRepository(store));
  TW_ASSIGN(std::unique_ptr<accountRepository> accounts, newAccountRepository(store));
  TW_ASSIGN(std::unique_ptr<keyRepository> keys, newKeyRepository(store));
  return std::make_shared<Database>(std::move(store), std::move(users), std::move(sessions), std::move(activities),
                                    std::move(periods), std::move(tokens), std::move(accounts), std::move(keys));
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
