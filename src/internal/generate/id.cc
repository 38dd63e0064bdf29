/*
 * Builds identifiers by drawing 32 random bytes at a time, reading them as four 64-bit numbers and
 * appending each in base 36 until the text is long enough, then cutting it to length. The byte
 * source is a parameter of the inner function; the public one passes the system source with its
 * fallback.
 */
#include "internal/generate/id.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <random>

namespace tidewren::generate {
namespace {

constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";

// Appends v in base 36 without leading zeros.
void AppendBase36(std::string& out, std::uint64_t v) {
  // The largest 64-bit value takes 13 base-36 digits, so 16 are enough. Digits come out lowest
  // first and are appended in reverse: 71 gives 'z', then '1', hence "1z".
  char buf[16];
  int n = 0;
  // The body runs at least once so that 0 gives "0"; otherwise IDFrom would gain nothing from such
  // a number.
  do {
    buf[n++] = kDigits[v % 36];
    v /= 36;
  } while (v != 0);
  while (n > 0) out.push_back(buf[--n]);
}

// The process-wide fallback generator, used only when the OS source fails.
void FallbackBytes(std::span<unsigned char> out) {
  static std::mutex mu;
  static std::mt19937_64 gen([] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), static_cast<unsigned>(std::random_device{}())};
    return std::mt19937_64(seq);
  }());
  // Seeding happens once, under the language's guarantee for local statics; drawing changes the
  // shared generator and needs the lock.
  std::lock_guard lock(mu);
  for (auto& b : out) b = static_cast<unsigned char>(gen());
}

}  // namespace

namespace internal {

void RandomBytes(std::span<unsigned char> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      // An interrupted call delivered nothing, so it is tried again; other errors leave the rest
      // to the fallback.
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  if (got < out.size()) FallbackBytes(out.subspan(got));
}

std::string IDFrom(std::string_view prefix, std::size_t length, void (*fill)(std::span<unsigned char>)) {
  // No room for random characters: the prefix alone is cut, so "abcd" with length 3 gives "abc".
  if (length <= prefix.size()) return std::string(prefix.substr(0, length));
  std::string result;
  result.reserve(length + 32);
  result.append(prefix);
  unsigned char buf[32];
  std::size_t k = 0;
  while (result.size() < length) {
    if (k == 0) fill(std::span<unsigned char>(buf, sizeof buf));
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | buf[k + i];
    AppendBase36(result, v);
    // Steps through 0, 8, 16 and 24, then back to 0, which triggers a refill.
    k = (k + 8) % 32;
  }
  result.resize(length);
  return result;
}

}  // namespace internal

std::string ID(std::string_view prefix, std::size_t length) {
  return internal::IDFrom(prefix, length, &internal::RandomBytes);
}

}  // namespace tidewren::generate
