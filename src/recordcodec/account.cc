// Account state and epochs in their stored forms.
#include "recordcodec/account.h"

#include "twerrors/try.h"

namespace tidewren::recordcodec {

namespace {

constexpr std::size_t kEpochBytes = 8;
constexpr unsigned char kAdopted = 1;
constexpr unsigned char kDisabled = 2;

}  // namespace

std::string EncodeEpoch(std::uint64_t epoch) {
  std::string out(kEpochBytes, '\0');
  for (std::size_t i = kEpochBytes; i-- > 0; epoch >>= 8) out[i] = static_cast<char>(epoch & 0xff);
  return out;
}

twerrors::Result<std::uint64_t> DecodeEpoch(std::string_view data) {
  if (data.size() != kEpochBytes) return twerrors::Fault("account epoch: " + std::to_string(data.size()) + " bytes");
  std::uint64_t v = 0;
  for (char c : data) v = (v << 8) | static_cast<unsigned char>(c);
  return v;
}

std::string EncodeAccountState(const models::AccountState& state) {
  std::string out = EncodeEpoch(state.Epoch);
  out.push_back(static_cast<char>((state.Adopted ? kAdopted : 0) | (state.Disabled ? kDisabled : 0)));
  return out;
}

twerrors::Result<models::AccountState> DecodeAccountState(std::string_view data) {
  if (data.size() != kEpochBytes + 1) {
    return twerrors::Fault("account state: " + std::to_string(data.size()) + " bytes");
  }
  TW_ASSIGN(const std::uint64_t epoch, DecodeEpoch(data.substr(0, kEpochBytes)));
  const auto flags = static_cast<unsigned char>(data.back());
  return models::AccountState{.Epoch = epoch, .Adopted = (flags & kAdopted) != 0, .Disabled = (flags & kDisabled) != 0};
}

}  // namespace tidewren::recordcodec
