// The score formula of a log.
#include "models/score.h"

#include <cmath>
#include <limits>

namespace tidewren::models {
namespace {

// q cut toward zero; INT64_MIN when q is NaN or outside [-2^63, 2^63).
std::int64_t Truncate(double q) {
  constexpr double kTwo63 = 9223372036854775808.0;
  if (std::isnan(q) || q < -kTwo63 || q >= kTwo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(q);
}

}  // namespace

void Score::Calc() {
  const double m = SubGoalMultiplier.value_or(1.0);
  const double p = static_cast<double>(Amount) * ActivityScore;
  const double q = m * p;  // the two products in this order: it shows in the last bit
  const std::uint64_t sum =
      static_cast<std::uint64_t>(Truncate(q)) + static_cast<std::uint64_t>(DailyBonus);  // wraps
  Total = static_cast<std::int64_t>(sum);
}

}  // namespace tidewren::models
