/*
 * Runs Quote over a table of inputs and compares each result with its exact double-quoted form.
 * Valid printable UTF-8 passes through unchanged, while control characters, invalid bytes and
 * unusual spaces come back as escapes.
 */
#include <gtest/gtest.h>

#include "cli/quote.h"

namespace tidewren::cli {
namespace {

TEST(QuoteTest, EscapesLikeTheHelpScreenShowsThem) {
  struct Case {
    std::string in;
    std::string want;
  };
  for (const Case& tc : {
           // The NUL input needs its explicit length of 1: built from the bare literal, the string
           // would be empty.
           Case{"/etc/tidewren.yaml", "\"/etc/tidewren.yaml\""},
           Case{"", "\"\""},
           Case{"a\"b\\c", "\"a\\\"b\\\\c\""},
           Case{"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
           Case{std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
           Case{std::string("\0", 1), "\"\\x00\""},
           Case{"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
           Case{"\xff\xc3", "\"\\xff\\xc3\""},
           Case{"\xc0\xaf", "\"\\xc0\\xaf\""},               // overlong
           Case{"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},      // surrogate
           Case{"\xc2\xa0|\xe2\x80\xa8", "\"\\u00a0|\\u2028\""},
       }) {
    EXPECT_EQ(Quote(tc.in), tc.want) << tc.in;
  }
}

}  // namespace
}  // namespace tidewren::cli
