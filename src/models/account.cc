// Epochs and session handles.
#include "models/account.h"

#include <array>
#include <span>

#include "internal/generate/id.h"
#include "models/token.h"

namespace tidewren::models {

std::uint64_t NewEpoch() {
  std::array<unsigned char, 8> bytes{};
  generate::internal::RandomBytes(bytes);
  std::uint64_t v = 0;
  for (unsigned char b : bytes) v = (v << 8) | b;
  return v;
}

std::string SessionHandle(std::string_view session_id) {
  constexpr std::string_view kHex = "0123456789abcdef";
  const std::string digest = HashTokenSecret(session_id);
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    const auto b = static_cast<unsigned char>(digest[i]);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace tidewren::models
