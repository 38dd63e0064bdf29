// The password rules of a user.
#include "models/user.h"

namespace tidewren::models {

twerrors::Status User::SetPassword(std::string_view password) {
  if (password.size() < kMinPasswordLength) {
    return twerrors::Fail(twerrors::New(400, "Password is too short"));
  }
  auto hash = HashPassword(password);
  // Hash is replaced only after hashing succeeded, so a failed call leaves the old password in
  // force.
  if (!hash) return twerrors::Fail(hash.error());
  Hash = std::move(*hash);
  return {};
}

twerrors::Status User::CheckPassword(std::string_view password) const {
  // A user without a hash fails exactly like a wrong password.
  if (!Hash || !VerifyPassword(*Hash, password)) return twerrors::Fail(twerrors::LoginFailed());
  return {};
}

}  // namespace tidewren::models
