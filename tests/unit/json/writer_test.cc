/*
 * Checks the functions that append JSON text to a string, and the Writer that builds whole
 * documents with them. AppendDouble and AppendQuoted are compared with exact texts, and doubles
 * are also read back or checked against std::to_chars. The Writer tests cover the commas, the
 * state of the target string while a Writer lives and after it ends, and the values that JSON
 * cannot hold. A Writer reports those through Ok and Fault after writing null in their place.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "json/writer.h"

namespace tidewren::json {
namespace {

std::string Double(double v) {
  std::string out;
  AppendDouble(out, v);
  return out;
}

std::string Quoted(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

// Plain digits are used from 1e-6 up to but not including 1e21, whatever the sign. Outside that
// range the exponent has a sign when positive and no padding zeros, as in 1e+21 and 1e-7.
TEST(AppendDouble, ShortestFormPlainInsideTheRangeExponentOutside) {
  const struct {
    double v;
    const char* want;
  } cases[] = {
      {0.5, "0.5"},
      {3.0, "3"},
      {100, "100"},
      {-2.5, "-2.5"},
      {123.456, "123.456"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1e20, "100000000000000000000"},
      {999999999999999900000.0, "999999999999999900000"},
      {1e21, "1e+21"},
      {123456789e20, "1.23456789e+28"},
      {1e-6, "0.000001"},
      {0.000123, "0.000123"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {-1.2345e-7, "-1.2345e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.1 + 0.2, "0.30000000000000004"},
      {28.999999999999996, "28.999999999999996"},
  };
  for (const auto& c : cases) EXPECT_EQ(Double(c.v), c.want) << c.want;
}

TEST(AppendDouble, ReadsBackToTheSameValue) {
  // A fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = rng();
    double v;
    // Random bits reach every exponent, including subnormals; a random number from a plain range
    // would hardly ever be tiny or huge. Patterns that come out as NaN or infinity are skipped
    // next.
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    const std::string text = Double(v);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    // An exponent must not start with a zero, as in the form 1e-07 that printf gives.
    EXPECT_EQ(text.find("e+0"), std::string::npos) << text;
    EXPECT_EQ(text.find("e-0"), std::string::npos) << text;
  }
}

// Amounts and scores with few decimals take a shorter path; it must give what the general
// one gives: the shortest digits, plain.
TEST(AppendDouble, FewDecimalsMatchTheShortestPlainForm) {
  std::mt19937_64 rng(11);
  const double scale[] = {1, 10, 100, 1000, 10000, 100000, 1e7};
  for (int i = 0; i < 50000; ++i) {
    // A third of the numerators go up to 15 digits and the rest stay below 100000, so both long
    // and short amounts meet each scale.
    const double m = static_cast<double>(rng() % (i % 3 == 0 ? 1000000000000000ULL : 100000ULL));
    double v = m / scale[rng() % 7];
    if (rng() % 2) v = -v;
    // Below 1e-6 the exponent form is used, for example for 5 / 1e7, and would not match the plain
    // text. The upper limit needs no check, since values stay below 1e15.
    if (v == 0 || std::fabs(v) < 1e-6) continue;
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that read back to the same double.
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    EXPECT_EQ(Double(v), std::string(buf, res.ptr)) << m;
  }
}

TEST(AppendQuoted, EscapesControlHtmlAndSeparatorCharacters) {
  const struct {
    std::string in;
    const char* want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\b\f", R"("\u0008\u000c")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"x\xe2\x80\xa8y\xe2\x80\xa9", R"("x\u2028y\u2029")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD stays as it is
  };
  for (const auto& c : cases) EXPECT_EQ(Quoted(c.in), c.want) << c.in;
}

TEST(AppendQuoted, EachByteThatStartsNoValidSequenceBecomesOneReplacement) {
  const struct {
    std::string in;
    const char* want;
  } cases[] = {
      {"\xff", R"("\ufffd")"},
      {"\x80", R"("\ufffd")"},                                   // stray continuation byte
      {"a\xc3", R"("a\ufffd")"},                                 // cut short at the end
      {"\xe2\x82" "A", R"("\ufffd\ufffdA")"},                    // cut short before ASCII
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                         // overlong '/'
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},               // overlong three-byte form
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},               // surrogate D800
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},     // above U+10FFFF
      {"\xf8\x88\x80\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd\ufffd")"},
      {"ok\xe2\x82\xac\xe2\x82", "\"ok\xe2\x82\xac\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quoted(c.in), c.want) << Quoted(c.in);
}

TEST(Writer, PutsCommasBetweenElementsAndMembers) {
  std::string out;
  Writer w(out);
  w.BeginObject();
  w.Key("a");
  // The lowest 64-bit integer has no literal of its own, as its digits without the minus sign do
  // not fit, so it is computed.
  w.Int(-9223372036854775807 - 1);
  w.Key("b");
  w.BeginArray();
  w.Int(1);
  w.Bool(true);
  w.BeginObject();
  // Closing a container must bring back the comma state of the one around it, even when the inner
  // one was empty.
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  w.Null();
  w.EndArray();
  w.Key("<k>");
  w.String("v");
  w.Key("d");
  w.Double(0.5);
  w.EndObject();
  EXPECT_EQ(out, R"({"a":-9223372036854775808,"b":[1,true,{},[],null],"\u003ck\u003e":"v","d":0.5})");
  EXPECT_TRUE(w.Ok());
}

// The writer grows its target ahead of the text; the target holds exactly the text after each
// complete value and after the writer is gone, and what was in it before stays.
TEST(Writer, TargetHoldsExactlyTheTextBetweenValues) {
  std::string out = "prefix:";
  {
    Writer w(out);
    w.BeginArray();
    for (int i = 0; i < 200; ++i) w.String(std::string(40, 'x'));
    w.EndArray();
    // 7 for the prefix, 2 brackets, 200 texts of 42 characters with their quotes, and 199 commas.
    EXPECT_EQ(out.size(), 7u + 2 + 200 * 42 + 199);
    // At the top level no comma is put between values, so the 7 follows the bracket directly.
    w.Int(7);
    EXPECT_EQ(out.substr(out.size() - 2), "]7");
    out += ' ';  // between values the text is the caller's to add to
    w.Null();
    EXPECT_EQ(out.substr(out.size() - 7), "]7 null");
    w.BeginObject();
    w.Key("open");
  }
  // A Writer that ends inside an object closes nothing: the text stops after the colon, with no
  // spare space left from growing.
  EXPECT_EQ(out.substr(out.size() - 15), "]7 null{\"open\":");
  EXPECT_EQ(out.substr(0, 9), "prefix:[\"");
}

TEST(Writer, WritesTimesInTheirOwnOffset) {
  std::string out;
  Writer w(out);
  w.BeginArray();
  w.Time(chrono::Time(0, 500'000'000));
  w.Time(chrono::Time());
  w.Time(chrono::Time(1583020800 - 7200, 0, 7200));
  w.EndArray();
  EXPECT_EQ(out, R"(["1970-01-01T00:00:00.5Z","0001-01-01T00:00:00Z","2020-03-01T00:00:00+02:00"])");
  EXPECT_TRUE(w.Ok());
}

TEST(Writer, TimeOutsideYears0To9999InItsZoneIsWrittenInUTC) {
  // Midnight UTC on 1 January of year 10000, in Unix seconds.
  constexpr std::int64_t kYear10000 = 253402300800;
  std::string out;
  Writer w(out);
  w.BeginArray();
  // The hour of offset carries the first time into year 10000 locally, so it is written in UTC.
  // The other two stay within 0 to 9999 in their own zone and keep their offsets.
  w.Time(chrono::Time(kYear10000 - 1, 0, 3600));                    // 10000-01-01T00:59:59+01:00
  w.Time(chrono::Time(chrono::Time::kZeroUnix, 5, -86340));         // year 0 at -23:59 is fine
  w.Time(chrono::Time(kYear10000 - 86400, 0, 86340));               // 9999-12-31T23:59+23:59
  w.EndArray();
  EXPECT_EQ(out, R"(["9999-12-31T23:59:59Z","0000-12-31T00:01:00.000000005-23:59","9999-12-31T23:59:00+23:59"])");
  EXPECT_TRUE(w.Ok()) << w.Fault();
}

// The last case is already in year 10000 in UTC, so the change to UTC that helps other late times
// cannot help it.
TEST(Writer, ValueThatCannotBeJSONMarksTheWriterFailedAndWritesNull) {
  const struct {
    void (*write)(Writer&);
    const char* fault_part;
  } cases[] = {
      {[](Writer& w) { w.Double(std::nan("")); }, "NaN"},
      {[](Writer& w) { w.Double(std::numeric_limits<double>::infinity()); }, "Inf"},
      {[](Writer& w) { w.Time(chrono::Time(253402300800, 0)); }, "year"},  // 10000-01-01
  };
  for (const auto& c : cases) {
    std::string out;
    Writer w(out);
    w.BeginArray();
    w.Int(1);
    c.write(w);
    // Writing goes on after the fault. The null keeps commas and brackets right, and later good
    // values do not clear the failed state.
    w.Int(2);
    w.EndArray();
    EXPECT_EQ(out, "[1,null,2]");
    EXPECT_FALSE(w.Ok());
    EXPECT_NE(w.Fault().find(c.fault_part), std::string::npos) << w.Fault();
  }
}

}  // namespace
}  // namespace tidewren::json
