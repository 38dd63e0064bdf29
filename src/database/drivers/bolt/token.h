// Personal access tokens in the bucket "Token" (key: token ID), found by their secret's hash
// through the bucket "TokenHash" (key: the 32-byte hash, value: the token ID) and listed by
// their UserID through the index "_idx"/"Token"/"UserID".
#pragma once

#include <memory>
#include <string_view>

#include "database/drivers/bolt/idx.h"
#include "database/drivers/bolt/kv.h"
#include "database/repositories/repositories.h"

namespace tidewren::bolt {

inline constexpr std::string_view kTokenBucket = "Token";
inline constexpr std::string_view kTokenHashBucket = "TokenHash";

class tokenRepository final : public repositories::TokenRepository {
 public:
  tokenRepository(std::shared_ptr<kv::Store> db, bolt::index userIdIdx)
      : userIdIdx(std::move(userIdIdx)), db(std::move(db)) {}

  Result<models::Token> FindID(std::string_view id) override;
  Result<models::Token> FindHash(std::string_view hash) override;
  Result<std::vector<models::Token>> List() override;
  Result<std::vector<models::Token>> ListUser(const models::User& user) override;
  Status Save(const models::Token& token) override;
  // Prepared on a snapshot; the writer stores it while the user's list, the hash's entry and
  // the ID are as read, so the count it was checked against still holds.
  Result<bool> Create(const models::Token& token, std::size_t most,
                      std::optional<models::Stamp> stamp = std::nullopt) override;
  Status Remove(const models::Token& token) override;
  Result<bool> SaveLastUsed(std::string_view id, const chrono::Time& when) override;

 private:
  const bolt::index userIdIdx;  // "_idx"/"Token"/"UserID"
  const std::shared_ptr<kv::Store> db;
};

// Creates the buckets "Token" and "TokenHash" and the index when missing; a store made
// before tokens existed gets them empty, and nothing else in it changes.
Result<std::unique_ptr<tokenRepository>> newTokenRepository(std::shared_ptr<kv::Store> db);

}  // namespace tidewren::bolt
