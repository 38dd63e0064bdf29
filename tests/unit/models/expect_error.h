// Assertion helper for the TWErrors that model operations give.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "twerrors/twerrors.h"

namespace tidewren::models::testing {

// Checks that `e` is a TWError with the given code and text.
inline ::testing::AssertionResult IsTWError(const twerrors::Error& e, int code, const std::string& text) {
  if (!e.IsTW()) return ::testing::AssertionFailure() << "plain error: " << e.Text();
  if (e.TW()->Code() != code || e.TW()->Text() != text) {
    return ::testing::AssertionFailure() << "got " << e.TW()->Code() << " \"" << e.TW()->Text() << "\"";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tidewren::models::testing
