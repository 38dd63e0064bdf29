// An idempotency key: the stored answer of a write, kept per user and key with a digest of the request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tidewren::models {

// The longest Idempotency-Key accepted.
inline constexpr std::size_t kMaxIdempotencyKey = 255;

// The answer a write gave, as it is given again to a request repeated under its key.
struct IdempotentAnswer {
  int Status = 200;
  std::string ContentType;
  std::string Body;
};

struct IdempotencyKey {
  std::string UserID;
  std::string Key;          // 1 to kMaxIdempotencyKey visible ASCII characters
  std::string Digest;       // SHA-256 of the request's method, path and body (32 bytes)
  std::int64_t Created = 0;  // seconds since 1970
  std::int64_t Expires = 0;  // seconds since 1970; replayed while now is before it
  IdempotentAnswer Answer;

  bool LiveAt(std::int64_t now) const { return now < Expires; }
};

// True for 1 to kMaxIdempotencyKey characters, each visible ASCII (0x21 to 0x7e).
bool IsIdempotencyKey(std::string_view key);

// SHA-256 (32 raw bytes) of the method, the path and the body, each told apart from the next.
std::string RequestDigest(std::string_view method, std::string_view path, std::string_view body);

// The stored ID of a key: the user's ID, a zero byte, the key (which holds no zero byte).
inline std::string IdempotencyID(std::string_view user_id, std::string_view key) {
  std::string id;
  id.reserve(user_id.size() + 1 + key.size());
  id.append(user_id).push_back('\0');
  id.append(key);
  return id;
}

// A strong entity tag of a record's stored bytes: 32 hexadecimal digits of their SHA-256, quoted.
std::string EntityTag(std::string_view stored);

}  // namespace tidewren::models
