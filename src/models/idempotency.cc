// Idempotency keys' form, request digests and entity tags.
#include "models/idempotency.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <string>

namespace tidewren::models {

bool IsIdempotencyKey(std::string_view key) {
  if (key.empty() || key.size() > kMaxIdempotencyKey) return false;
  return std::all_of(key.begin(), key.end(), [](char c) { return c >= 0x21 && c <= 0x7e; });
}

std::string RequestDigest(std::string_view method, std::string_view path, std::string_view body) {
  // Each piece's length first, so that no two requests run together into one digest.
  std::string framed;
  framed.reserve(24 + method.size() + path.size() + body.size());
  for (std::string_view piece : {method, path, body}) {
    framed.append(std::to_string(piece.size())).push_back(':');
    framed.append(piece);
  }
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(framed.data()), framed.size(),
         reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

std::string EntityTag(std::string_view stored) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> d{};
  SHA256(reinterpret_cast<const unsigned char*>(stored.data()), stored.size(), d.data());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < 16; ++i) {
    out.push_back(kHex[d[i] >> 4]);
    out.push_back(kHex[d[i] & 15]);
  }
  out.push_back('"');
  return out;
}

}  // namespace tidewren::models
