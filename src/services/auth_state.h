// What an AuthService holds; shared by its copies (the filters keep one).
#pragma once

#include <memory>
#include <string>

#include "database/database.h"
#include "services/auth.h"
#include "services/hash_pool.h"

namespace tidewren::services {

struct AuthService::State {
  // Set at construction and never changed afterwards.
  std::shared_ptr<database::Database> db;
  Clock clock;
  // bcrypt of a fixed text, checked by logins of names that have no user; empty if hashing failed.
  std::string dummyHash;
  // Where every bcrypt of a login or registration runs.
  HashPool hashing;
};

}  // namespace tidewren::services
