// Assertions on the TWErrors that operations give.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "twerrors/twerrors.h"

namespace tidewren::testing {

// Checks that `e` is a TWError with the given code and text.
inline ::testing::AssertionResult IsTWError(const twerrors::Error& e, int code, const std::string& text) {
  if (!e.IsTW()) return ::testing::AssertionFailure() << "plain error: " << e.Text();
  if (e.TW()->Code() != code || e.TW()->Text() != text) {
    return ::testing::AssertionFailure() << "got " << e.TW()->Code() << " \"" << e.TW()->Text() << "\"";
  }
  return ::testing::AssertionSuccess();
}

// Expects the Result or Status `r` to have failed with the TWError of `code` and `text`.
template <class R>
void ExpectTW(const R& r, int code, const std::string& text) {
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(IsTWError(r.error(), code, text));
}

}  // namespace tidewren::testing
