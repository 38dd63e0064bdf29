// Users in the bucket "User", keyed by their ID (the user name).
#pragma once

#include <memory>

#include "database/drivers/bolt/kv.h"
#include "database/repositories/repositories.h"

namespace tidewren::bolt {

using twerrors::Result;
using twerrors::Status;

class userRepository final : public repositories::UserRepository {
 public:
  explicit userRepository(std::shared_ptr<kv::Store> db) : db(std::move(db)) {}

  Result<models::User> FindID(std::string_view id) override;
  Result<std::vector<models::User>> List() override;
  Status Remove(const models::User& user) override;
  Status Save(const models::User& user) override;
  Result<bool> SaveIfAbsent(const models::User& user) override;

 private:
  const std::shared_ptr<kv::Store> db;
};

// Creates the bucket "User" when missing.
Result<std::unique_ptr<userRepository>> newUserRepository(std::shared_ptr<kv::Store> db);

}  // namespace tidewren::bolt
