// The score of one period log.
#pragma once

#include <cstdint>
#include <optional>

namespace tidewren::models {

struct Score {
  double ActivityScore = 0;                 // points per unit of the sub-activity
  std::int64_t Amount = 0;                  // the log's amount
  std::optional<double> SubGoalMultiplier;  // null when the log names no sub-goal
  std::int64_t DailyBonus = 0;              // bonus granted to this log
  std::int64_t Total = 0;                   // set by Calc

  // Total = trunc(m * (Amount * ActivityScore)) + DailyBonus, wrapping; INT64_MIN for NaN or out of range.
  void Calc();

  bool operator==(const Score&) const = default;
};

}  // namespace tidewren::models
