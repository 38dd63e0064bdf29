// The password rules of a user.
#include "models/user.h"

#include "twerrors/try.h"

namespace tidewren::models {

twerrors::Status User::SetPassword(std::string_view password) {
  if (password.size() < kMinPasswordLength) {
    return twerrors::Fail(twerrors::New(400, "Password is too short"));
  }
  TW_ASSIGN(Hash, HashPassword(password));
  return {};
}

twerrors::Status User::CheckPassword(std::string_view password) const {
  // A user without a hash fails exactly like a wrong password.
  if (!Hash || !VerifyPassword(*Hash, password)) return twerrors::Fail(twerrors::LoginFailed());
  return {};
}

}  // namespace tidewren::models
