// Users in the table users, keyed by their ID (the user name).
#pragma once

#include <memory>

#include "database/drivers/postgres/pool.h"
#include "database/repositories/repositories.h"

namespace tidewren::postgres {

class userRepository final : public repositories::UserRepository {
 public:
  explicit userRepository(std::shared_ptr<Pool> db) : db(std::move(db)) {}

  Result<models::User> FindID(std::string_view id) override;
  Result<std::vector<models::User>> List() override;
  Status Remove(const models::User& user) override;
  Status Save(const models::User& user) override;
  Result<bool> SaveIfAbsent(const models::User& user) override;

 private:
  // Shared ownership keeps the pool alive at least as long as this repository.
  const std::shared_ptr<Pool> db;
};

}  // namespace tidewren::postgres
