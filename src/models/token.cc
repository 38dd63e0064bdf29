/*
 * Creates token secrets, checks their form, and hashes and compares them. A new secret is a fixed
 * prefix followed by random bytes in unpadded base64url, and the form check accepts exactly that
 * prefix, length and alphabet. Hashing covers the whole text, prefix included, and gives raw
 * SHA-256 bytes for the comparison.
 */
#include "models/token.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>
#include <span>

#include "internal/generate/id.h"

namespace tidewren::models {

namespace {

// A character's place here is its 6-bit value, so the order matters for encoding; the form check
// uses the same string as its set of allowed characters.
constexpr std::string_view kBase64Url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Unpadded base64url of kTokenSecretBytes.
constexpr std::size_t kSecretChars = (kTokenSecretBytes * 4 + 2) / 3;

// Unpadded base64url of `bytes`.
std::string base64Url(std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kBase64Url[(v >> shift) & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One byte left over gives two characters and two give three, with the missing low bits zero:
    // 0xFF alone becomes "_w" (63, then 48).
    unsigned v = bytes[i] << 16;
    if (rest == 2) v |= bytes[i + 1] << 8;
    out.push_back(kBase64Url[(v >> 18) & 63]);
    out.push_back(kBase64Url[(v >> 12) & 63]);
    if (rest == 2) out.push_back(kBase64Url[(v >> 6) & 63]);
  }
  return out;
}

}  // namespace

std::string NewTokenSecret() {
  std::array<unsigned char, kTokenSecretBytes> bytes{};
  generate::internal::RandomBytes(bytes);
  std::string secret(kTokenSecretPrefix);
  secret += base64Url(bytes);
  // Unlike a plain memset on a buffer about to die, this wipe is not optimised away.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return secret;
}

bool IsTokenSecretForm(std::string_view secret) {
  if (!secret.starts_with(kTokenSecretPrefix)) return false;
  const std::string_view rest = secret.substr(kTokenSecretPrefix.size());
  if (rest.size() != kSecretChars) return false;
  return rest.find_first_not_of(kBase64Url) == std::string_view::npos;
}

std::string HashTokenSecret(std::string_view secret) {
  // SHA256 writes 32 bytes, so the buffer must hold at least that many.
  std::string out(kTokenHashBytes, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
         reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

bool SameTokenHash(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths must match first.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tidewren::models
