// Idempotency key records in their stored form.
#include "recordcodec/idempotency.h"

#include <cstdint>

#include "twerrors/try.h"

namespace tidewren::recordcodec {

namespace {

constexpr char kVersion = 1;
constexpr std::size_t kDigestBytes = 32;
constexpr std::size_t kHead = 1 + kDigestBytes + 8 + 8 + 2 + 2;

void putInt(std::string& out, std::uint64_t v, std::size_t bytes) {
  for (std::size_t i = bytes; i-- > 0;) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::uint64_t getInt(std::string_view data, std::size_t at, std::size_t bytes) {
  std::uint64_t v = 0;
  for (char c : data.substr(at, bytes)) v = (v << 8) | static_cast<unsigned char>(c);
  return v;
}

twerrors::Status checkHead(std::string_view data) {
  if (data.size() < kHead || data[0] != kVersion) {
    return twerrors::Fault("idempotency key: a record of " + std::to_string(data.size()) + " bytes");
  }
  return {};
}

}  // namespace

std::string EncodeIdempotencyKey(const models::IdempotencyKey& key) {
  std::string out;
  out.reserve(kHead + key.Answer.ContentType.size() + key.Answer.Body.size());
  out.push_back(kVersion);
  std::string digest = key.Digest;
  digest.resize(kDigestBytes, '\0');
  out.append(digest);
  putInt(out, static_cast<std::uint64_t>(key.Created), 8);
  putInt(out, static_cast<std::uint64_t>(key.Expires), 8);
  putInt(out, static_cast<std::uint64_t>(key.Answer.Status), 2);
  putInt(out, key.Answer.ContentType.size(), 2);
  out.append(key.Answer.ContentType);
  out.append(key.Answer.Body);
  return out;
}

twerrors::Status DecodeIdempotencyKey(std::string_view data, models::IdempotencyKey& key) {
  TW_TRY(checkHead(data));
  key.Digest = std::string(data.substr(1, kDigestBytes));
  key.Created = static_cast<std::int64_t>(getInt(data, 1 + kDigestBytes, 8));
  key.Expires = static_cast<std::int64_t>(getInt(data, 1 + kDigestBytes + 8, 8));
  key.Answer.Status = static_cast<int>(getInt(data, 1 + kDigestBytes + 16, 2));
  const std::size_t type = getInt(data, 1 + kDigestBytes + 18, 2);
  if (data.size() < kHead + type) return twerrors::Fault("idempotency key: a content type past the record's end");
  key.Answer.ContentType = std::string(data.substr(kHead, type));
  key.Answer.Body = std::string(data.substr(kHead + type));
  return {};
}

twerrors::Result<std::int64_t> IdempotencyKeyExpires(std::string_view data) {
  TW_TRY(checkHead(data));
  return static_cast<std::int64_t>(getInt(data, 1 + kDigestBytes + 8, 8));
}

}  // namespace tidewren::recordcodec
