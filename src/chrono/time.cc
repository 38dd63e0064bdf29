/*
 * Holds the parts of Time that need the system clock, the local zone or overflow care. Seconds and
 * nanoseconds are kept apart, with the nanoseconds in 0..999999999, so arithmetic carries between
 * the two and pins results at the int64 bounds.
 */
#include <ctime>
#include <limits>

#include "chrono/civil.h"
#include "chrono/time.h"

namespace tidewren::chrono {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// a + b, held at the int64 bounds instead of overflowing.
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  // Addition overflows just when both operands have the same sign, so the sign of `b` tells which
  // bound was crossed.
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return r;
}

}  // namespace

std::int32_t LocalOffsetAt(std::int64_t unix_sec) {
  const std::time_t t = static_cast<std::time_t>(unix_sec);
  std::tm tm{};
  // A time the C library cannot break down is shown in UTC.
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<std::int32_t>(tm.tm_gmtoff);
}

Time Time::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const auto sec = static_cast<std::int64_t>(ts.tv_sec);
  return Time(sec, static_cast<std::int32_t>(ts.tv_nsec), LocalOffsetAt(sec));
}

Time Time::Local() const {
  // The zero time keeps offset 0, so it still equals a default Time under ==.
  if (IsZero()) return Time();
  return In(LocalOffsetAt(sec_));
}

Time Time::AddNanos(std::int64_t ns) const {
  std::int64_t carry = FloorDiv(ns, kNanosPerSecond);
  std::int64_t n = static_cast<std::int64_t>(nsec_) + (ns - carry * kNanosPerSecond);
  // Both parts are below one second, so one carry is enough: 900000000 + 200000000 becomes
  // 100000000 and one more second.
  if (n >= kNanosPerSecond) {
    n -= kNanosPerSecond;
    ++carry;
  }
  return Time(SaturatingAdd(sec_, carry), static_cast<std::int32_t>(n), offset_);
}

std::int64_t Time::Sub(const Time& o) const {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t secs, nanos, total;
  if (__builtin_sub_overflow(sec_, o.sec_, &secs)) return sec_ > o.sec_ ? kMax : kMin;
  if (__builtin_mul_overflow(secs, kNanosPerSecond, &nanos)) return secs > 0 ? kMax : kMin;
  // May be negative: 2 s + 100 ns less 1 s + 900 ns is 1000000000 - 800 = 999999200.
  const std::int64_t frac = static_cast<std::int64_t>(nsec_) - o.nsec_;
  if (__builtin_add_overflow(nanos, frac, &total)) return frac > 0 ? kMax : kMin;
  return total;
}

std::int64_t Time::UTCDayStart() const {
  std::int64_t start;
  // Rounding down puts second -1 in day -1, which starts at -86400. The start is not after sec_,
  // so the lower bound alone can be crossed.
  if (__builtin_mul_overflow(FloorDiv(sec_, 86400), std::int64_t{86400}, &start)) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return start;
}

}  // namespace tidewren::chrono
