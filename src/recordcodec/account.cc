// Account state and epochs in their stored forms.
#include "recordcodec/account.h"

namespace tidewren::recordcodec {

namespace {

constexpr std::size_t kEpochBytes = 8;
constexpr unsigned char kAdopted = 1;
constexpr unsigned char kDisabled = 2;

void putInt(std::string& out, std::uint64_t v) {
  char bytes[kEpochBytes];
  for (std::size_t i = kEpochBytes; i-- > 0; v >>= 8) bytes[i] = static_cast<char>(v & 0xff);
  out.append(bytes, kEpochBytes);
}

std::uint64_t getInt(std::string_view data) {
  std::uint64_t v = 0;
  for (char c : data.substr(0, kEpochBytes)) v = (v << 8) | static_cast<unsigned char>(c);
  return v;
}

}  // namespace

std::string EncodeStamp(const models::Stamp& stamp) {
  std::string out;
  putInt(out, stamp.Epoch);
  putInt(out, static_cast<std::uint64_t>(stamp.Created));
  return out;
}

twerrors::Result<models::Stamp> DecodeStamp(std::string_view data) {
  if (data.size() != 2 * kEpochBytes) return twerrors::Fault("credential stamp: " + std::to_string(data.size()) + " bytes");
  return models::Stamp{.Epoch = getInt(data), .Created = static_cast<std::int64_t>(getInt(data.substr(kEpochBytes)))};
}

std::string EncodeAccountState(const models::AccountState& state) {
  std::string out;
  putInt(out, state.Epoch);
  out.push_back(static_cast<char>((state.Adopted ? kAdopted : 0) | (state.Disabled ? kDisabled : 0)));
  if (state.Created != 0) putInt(out, static_cast<std::uint64_t>(state.Created));
  return out;
}

twerrors::Result<models::AccountState> DecodeAccountState(std::string_view data) {
  if (data.size() != kEpochBytes + 1 && data.size() != 2 * kEpochBytes + 1) {
    return twerrors::Fault("account state: " + std::to_string(data.size()) + " bytes");
  }
  const std::uint64_t epoch = getInt(data);
  const auto flags = static_cast<unsigned char>(data[kEpochBytes]);
  const std::int64_t created = data.size() > kEpochBytes + 1 ? static_cast<std::int64_t>(getInt(data.substr(kEpochBytes + 1))) : 0;
  return models::AccountState{.Epoch = epoch,
                              .Adopted = (flags & kAdopted) != 0,
                              .Disabled = (flags & kDisabled) != 0,
                              .Created = created};
}

std::string EncodeInviteExpiry(std::int64_t expires) {
  std::string out;
  putInt(out, static_cast<std::uint64_t>(expires));
  return out;
}

twerrors::Result<std::int64_t> DecodeInviteExpiry(std::string_view data) {
  if (data.size() != kEpochBytes) return twerrors::Fault("invite: " + std::to_string(data.size()) + " bytes");
  return static_cast<std::int64_t>(getInt(data));
}

}  // namespace tidewren::recordcodec
