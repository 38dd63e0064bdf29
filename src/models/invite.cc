// Invite codes and their digests.
#include "models/invite.h"

#include "internal/generate/id.h"
#include "models/token.h"

namespace tidewren::models {

std::string NewInviteCode() { return generate::ID("inv_", 36); }

std::string HashInviteCode(std::string_view code) { return HashTokenSecret(code); }

}  // namespace tidewren::models
