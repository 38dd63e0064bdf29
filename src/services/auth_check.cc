/*
 * Decides what the single bcrypt run of a login checks, and runs it. PlanLoginCheck picks the hash
 * and text, using CheckableCost to reject hashes bcrypt could not process, and Run performs the
 * check later, on whichever thread the caller chooses. The plan holds its own copies and needs
 * nothing else.
 */
#include "services/auth_check.h"

namespace tidewren::services {

namespace {

// The fixed texts behind the dummy hash (11 bytes) and the check made against it (15 bytes).
constexpr std::string_view kDummyPassword = "tidewren-dh";
constexpr std::string_view kDummyCandidate = "no-such-user-pw";
// bcrypt at cost 10 of kDummyPassword, for when hashing at start fails.
constexpr std::string_view kFixedDummyHash = "$2a$10$ks.1ShG2BCgua6JH0uqKz.hOzlARd0WseX.AGD41gPazFE6cvKAje";
// Seven characters of "$2a$10$", then 22 of salt and 31 of checksum.
constexpr std::size_t kHashLength = 60;

bool isBcryptChar(char c) {
  return c == '.' || c == '/' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::optional<int> CheckableCost(std::string_view hash) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (hash.size() != kHashLength || hash[0] != '$' || hash[1] != '2' || hash[2] < 'a' || hash[2] > 'z' ||
      hash[3] != '$' || !digit(hash[4]) || !digit(hash[5]) || hash[6] != '$') {
    return std::nullopt;
  }
  for (char c : hash.substr(7)) {
    if (!isBcryptChar(c)) return std::nullopt;
  }
  // For "$2a$10$" this is 1 * 10 + 0 = 10.
  const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
  if (cost < 4 || cost > 31) return std::nullopt;
  return cost;
}

LoginCheck PlanLoginCheck(const models::User* user, std::string_view password, const std::string& dummy_hash) {
  // A stored hash that bcrypt cannot check is treated like a missing user, since it would
  // otherwise fail early and cost no run.
  if (!user || !user->Hash || !CheckableCost(*user->Hash)) {
    return {.hash = dummy_hash, .candidate = std::string(kDummyCandidate), .counts = false};
  }
  if (password.find('\0') != std::string_view::npos) {
    return {.hash = *user->Hash, .candidate = std::string(kDummyCandidate), .counts = false};
  }
  return {.hash = *user->Hash, .candidate = std::string(password), .counts = true};
}

bool LoginCheck::Run() const {
  // Runs before counts is looked at; testing counts first would skip the bcrypt work.
  const bool matched = models::VerifyPassword(hash, candidate);
  return counts && matched;
}

int LoginCheck::Cost() const { return CheckableCost(hash).value_or(0); }

std::string MakeDummyHash() {
  auto made = models::HashPassword(kDummyPassword);
  return made ? std::move(*made) : std::string(kFixedDummyHash);
}

}  // namespace tidewren::services
