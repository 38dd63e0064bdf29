// bcrypt hashing and checking through libxcrypt.
#include <crypt.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "internal/generate/id.h"
#include "models/user.h"

namespace tidewren::models {
namespace {

constexpr unsigned long kCost = 10;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashLength = 60;  // "$2a$10$" + 22 salt + 31 hash characters
constexpr std::size_t kMaxPassphrase = 72;  // bcrypt ignores everything after this

// The crypt work area; large (32 KiB), so it lives on the heap.
using CryptData = std::unique_ptr<crypt_data>;

CryptData NewCryptData() { return std::make_unique<crypt_data>(); }  // zeroed

// The part of a password that bcrypt reads, NUL-terminated for libxcrypt.
std::string Passphrase(std::string_view password) {
  return std::string(password.substr(0, std::min(password.size(), kMaxPassphrase)));
}

// Wipes a buffer that held a password or its hash.
void Wipe(void* p, std::size_t n) { explicit_bzero(p, n); }

// True when `hash` has the shape "$2?$NN$" followed by 53 characters.
bool LooksLikeBcrypt(std::string_view hash) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return hash.size() == kHashLength && hash[0] == '$' && hash[1] == '2' && hash[2] >= 'a' &&
         hash[2] <= 'z' && hash[3] == '$' && digit(hash[4]) && digit(hash[5]) && hash[6] == '$';
}

// Compares n bytes without an early exit.
bool ConstantTimeEqual(const char* a, const char* b, std::size_t n) {
  unsigned char diff = 0;
  for (std::size_t i = 0; i < n; ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

}  // namespace

twerrors::Result<std::string> HashPassword(std::string_view password) {
  if (password.find('\0') != std::string_view::npos) {
    return twerrors::Fail(twerrors::New(400, "Password must not contain a NUL byte"));
  }

  std::array<unsigned char, kSaltBytes> salt{};
  generate::internal::RandomBytes(salt);
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  const char* made = crypt_gensalt_rn("$2b$", kCost, reinterpret_cast<const char*>(salt.data()),
                                      static_cast<int>(salt.size()), setting, sizeof setting);
  Wipe(salt.data(), salt.size());
  if (made == nullptr) return twerrors::Fault("bcrypt: cannot make a salt");

  CryptData data = NewCryptData();
  std::string phrase = Passphrase(password);
  const char* out = crypt_rn(phrase.c_str(), setting, data.get(), sizeof(crypt_data));
  Wipe(phrase.data(), phrase.size());
  if (out == nullptr) {
    Wipe(data.get(), sizeof(crypt_data));
    return twerrors::Fault("bcrypt: hashing failed");
  }
  std::string hash(out);
  Wipe(data.get(), sizeof(crypt_data));
  if (hash.size() != kHashLength || hash.compare(0, 4, "$2b$") != 0) {
    return twerrors::Fault("bcrypt: unexpected hash form");
  }
  hash[2] = 'a';  // same algorithm; the stored form is "$2a$"
  return hash;
}

bool VerifyPassword(std::string_view hash, std::string_view password) {
  if (!LooksLikeBcrypt(hash)) return false;
  if (password.find('\0') != std::string_view::npos) return false;

  // Every "$2?$" hash is checked with the "$2b$" algorithm.
  std::string expected(hash);
  expected[2] = 'b';

  CryptData data = NewCryptData();
  std::string phrase = Passphrase(password);
  const char* out = crypt_rn(phrase.c_str(), expected.c_str(), data.get(), sizeof(crypt_data));
  Wipe(phrase.data(), phrase.size());
  bool ok = out != nullptr && std::char_traits<char>::length(out) == kHashLength &&
            ConstantTimeEqual(out, expected.data(), kHashLength);
  Wipe(data.get(), sizeof(crypt_data));
  return ok;
}

}  // namespace tidewren::models
