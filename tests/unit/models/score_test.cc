/*
 * Pins the arithmetic of Score::Calc with one table: amount times activity score, times the
 * multiplier if there is one, cut toward zero to a 64-bit integer, then the bonus added. A product
 * that is NaN or outside the int64 range counts as kMin, and adding the bonus wraps around instead
 * of saturating.
 */
#include "models/score.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tidewren::models {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// A double holds 2^63 exactly but not kMax, which converts up to this value and so is already out
// of range.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kBelowTwo63 = 9223372036854774784.0;  // the largest double under 2^63

// The order of the factors can show in the total: 12 * 0.7 falls just under 8.4, so times 2.5 it
// is cut to 20, where 12 * (0.7 * 2.5) would give 21.
TEST(ScoreCalc, Formula) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::int64_t amount;
    double activityScore;
    std::optional<double> multiplier;
    std::int64_t bonus;
    std::int64_t total;
  } cases[] = {
      {"fraction dropped", 3, 2.5, {}, 0, 7},
      {"negative cut toward zero", -3, 2.5, {}, 0, -7},
      {"bonus added after the cut", -3, 2.5, {}, 10, 3},
      {"inexact product", 100, 0.29, {}, 0, 28},
      {"amount times value first, then multiplier", 12, 0.7, 2.5, 0, 20},
      {"multiplier and bonus", 5, 1.5, 2.0, 10, 25},
      {"multiplier one like none", 3, 2.5, 1.0, 0, 7},
      {"multiplier zero", 7, 3, 0.0, 4, 4},
      {"amount zero", 0, 3, {}, 4, 4},
      {"NaN value", 1, nan, {}, 0, kMin},
      {"NaN multiplier", 1, 2, nan, 5, kMin + 5},
      {"infinity times zero", 0, INFINITY, {}, 0, kMin},
      {"huge", 1, 1e300, {}, 0, kMin},
      {"huge negative", 1, -1e300, {}, 0, kMin},
      {"exactly 2^63", 1, kTwo63, {}, 0, kMin},
      {"amount max becomes 2^63", kMax, 1, {}, 0, kMin},
      {"exactly -2^63 is in range", 1, -kTwo63, {}, 1, kMin + 1},
      {"largest in range", 1, kBelowTwo63, {}, 0, 9223372036854774784},
      {"bonus overflow wraps", 1, kBelowTwo63, {}, 2048, -9223372036854774784},
      {"out of range plus negative bonus wraps", 1, nan, {}, -1, kMax},
  };
  for (const auto& c : cases) {
    // Total starts at 99, which no case expects, so a Calc that left it alone would fail.
    Score s{.ActivityScore = c.activityScore, .Amount = c.amount, .SubGoalMultiplier = c.multiplier,
            .DailyBonus = c.bonus, .Total = 99};
    s.Calc();
    EXPECT_EQ(s.Total, c.total) << c.name;
    EXPECT_EQ(s.Amount, c.amount) << c.name;  // inputs untouched
  }
}

}  // namespace
}  // namespace tidewren::models
