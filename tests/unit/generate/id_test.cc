/*
 * Checks ID and the generator under it, internal::IDFrom, which takes its bytes from a caller's
 * function. Fixed bytes there make the digits predictable; ID itself is checked only for length,
 * prefix, alphabet and distinctness.
 */
#include "internal/generate/id.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace tidewren::generate {
namespace {

bool AllBase36(std::string_view s) {
  for (char ch : s) {
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z'))) return false;
  }
  return true;
}

TEST(ID, LengthsAndAlphabet) {
  struct Case { std::string_view prefix; std::size_t length; };
  for (auto [prefix, length] : {Case{"E", 16}, Case{"S", 64}, Case{"PGS", 20}, Case{"A", 12}, Case{"L", 16}}) {
    for (int i = 0; i < 50; ++i) {
      std::string id = ID(prefix, length);
      ASSERT_EQ(id.size(), length);
      EXPECT_EQ(id.substr(0, prefix.size()), prefix);
      EXPECT_TRUE(AllBase36(std::string_view(id).substr(prefix.size()))) << id;
    }
  }
}

TEST(ID, LengthNotGreaterThanPrefixCutsThePrefix) {
  EXPECT_EQ(ID("AS", 2), "AS");
  // The length wins over the prefix, so three letters asked for at length 2 lose their last one.
  EXPECT_EQ(ID("PGS", 2), "PG");
  EXPECT_EQ(ID("PGS", 0), "");
}

TEST(ID, ZeroWordGivesOneCharacter) {
  // All-zero buffers: every 8-byte number is 0 and writes the single digit "0".
  auto zeros = [](std::span<unsigned char> b) { std::memset(b.data(), 0, b.size()); };
  // Five digits need five words. A buffer holds four, so the filler is called again.
  EXPECT_EQ(internal::IDFrom("E", 6, zeros), "E00000");
}

TEST(ID, BigEndianBase36Words) {
  // 0xff..ff is 3w5e11264sgsf in base 36 (13 characters); each buffer holds four such words.
  auto ones = [](std::span<unsigned char> b) { std::memset(b.data(), 0xff, b.size()); };
  EXPECT_EQ(internal::IDFrom("", 13, ones), "3w5e11264sgsf");
  // After the prefix 29 places remain: two whole words of 13 and the first three digits of a
  // third.
  EXPECT_EQ(internal::IDFrom("X", 30, ones), "X3w5e11264sgsf3w5e11264sgsf3w5");
}

TEST(ID, DistinctValues) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) seen.insert(ID("S", 64));
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace tidewren::generate
