// Personal access tokens in the table tokens: keyed by ID, found by the SHA-256 of their
// secret (column hash, unique index tokens_by_hash), listed by their UserID in first-saved
// order (index tokens_by_user).
#pragma once

#include <memory>

#include "database/drivers/postgres/pool.h"
#include "database/repositories/repositories.h"

namespace tidewren::postgres {

class tokenRepository final : public repositories::TokenRepository {
 public:
  explicit tokenRepository(std::shared_ptr<Pool> db) : db(std::move(db)) {}

  Result<models::Token> FindID(std::string_view id) override;
  Result<models::Token> FindHash(std::string_view hash) override;
  Result<std::vector<models::Token>> List() override;
  Result<std::vector<models::Token>> ListUser(const models::User& user) override;
  Status Save(const models::Token& token) override;
  // The count and the insert in one transaction, serialised with the user's other creates.
  Result<bool> Create(const models::Token& token, std::size_t most,
                      std::optional<models::Stamp> stamp = std::nullopt) override;
  Status Remove(const models::Token& token) override;
  Result<bool> SaveLastUsed(std::string_view id, const chrono::Time& when) override;

 private:
  // Runs a statement that lists tokens.
  Result<std::vector<models::Token>> list(const Statement& st, std::initializer_list<std::string_view> params);

  const std::shared_ptr<Pool> db;
};

}  // namespace tidewren::postgres
