/*
 * Checks the path from a request body to typed values: ParseBody takes the text, Member picks a
 * field of an object, and the Read functions turn a Value into a C++ type or a 400 fault. Parse
 * and ParseFault wrap ParseBody for bodies that must and must not parse, and ReadFault runs a body
 * through Parse and one reader. Expected texts for malformed bodies mostly come from running
 * nlohmann's parser on the same input, through ParserText.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "json/internal/number_text.h"
#include "json/reader.h"

namespace tidewren::json {
namespace {

// A body that fails to parse is recorded as a test failure, and a default Value is returned so
// that the calling test can run on.
Value Parse(std::string_view body) {
  auto v = ParseBody(body);
  EXPECT_TRUE(v.has_value()) << body << ": " << (v ? "" : v.error().Text());
  return v ? *v : Value();
}

// The 400 text of a body that must not parse.
std::string ParseFault(std::string_view body) {
  auto v = ParseBody(body);
  if (v.has_value()) {
    ADD_FAILURE() << "parsed: " << body;
    // The empty text lets the caller's own comparison go on after the failure is recorded.
    return "";
  }
  EXPECT_TRUE(v.error().IsTW());
  EXPECT_EQ(v.error().TW()->Code(), 400);
  return v.error().TW()->Text();
}

// What nlohmann's own parser says of a malformed body, as a 400 text.
std::string ParserText(std::string_view body) {
  // Every event is accepted, so only a fault of the parser itself can end the run, and its message
  // is kept for the caller.
  struct Acceptor : nlohmann::json_sax<nlohmann::json> {
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
      what = e.what();
      // Returning false stops the parse and makes sax_parse return false, which the check below
      // expects.
      return false;
    }
    std::string what;
  } acceptor;
  // Non-strict mode stops after the first value, as ParseBody does. In strict mode text after that
  // value would be a fault here but not there.
  EXPECT_FALSE(nlohmann::json::sax_parse(body.begin(), body.end(), &acceptor, nlohmann::json::input_format_t::json,
                                         /*strict=*/false))
      << body;
  return internal::DescribeParserFault(acceptor.what);
}

TEST(ParseBody, EmptyBodyIsEOF) {
  for (const char* body : {"", " ", "\r\n\t "}) EXPECT_EQ(ParseFault(body), "EOF");
}

// Reading stops where the first value ends, even in the middle of a word: 0123 gives 0, because a
// JSON number cannot go on after a leading zero. The body with a NUL byte needs an explicit
// length, or the view would end before it.
TEST(ParseBody, TakesOnlyTheFirstValue) {
  const struct {
    std::string_view body;
    std::string_view text;
    Value::Kind kind;
  } cases[] = {
      {R"( {"a":1} trailing garbage {)", R"({"a":1})", Value::Kind::kObject},
      {"[1,2]]", "[1,2]", Value::Kind::kArray},
      {" null x", "null", Value::Kind::kNull},
      {"\"s\"\xff", "\"s\"", Value::Kind::kString},
      {"123abc", "123", Value::Kind::kNumber},
      {"0123", "0", Value::Kind::kNumber},
      {"-1.5e3,", "-1.5e3", Value::Kind::kNumber},
      {"truex", "true", Value::Kind::kBool},
      {"\xEF\xBB\xBF{}", "{}", Value::Kind::kObject},  // a byte order mark first
      {std::string_view("7\0", 2), "7", Value::Kind::kNumber},
  };
  for (const auto& c : cases) {
    const Value v = Parse(c.body);
    // The text is the exact slice of the body, without the space or byte order mark before it or
    // anything after it.
    EXPECT_EQ(v.Text(), c.text) << c.body;
    EXPECT_EQ(v.kind(), c.kind) << c.body;
  }
}

// Malformed bodies are described in the words of nlohmann's parser, as they always were.
TEST(ParseBody, MalformedJSONIsDescribedAsTheParserDescribesIt) {
  // Besides broken structure the list holds invalid UTF-8 (overlong, surrogate and above
  // U+10FFFF), raw control characters, lone surrogate escapes, a comment and a byte order mark
  // that is cut short or stands alone. Bodies with NUL bytes are built with a length so that the
  // bytes after the NUL are kept.
  const std::string bodies[] = {
      "{", R"({"a":1,)", R"({"a":})", "tru", "{a:1}", "[1,]", "[1 2]", R"({"a" 1})", R"({"a":1 "b":2})", "\"\xff\"",
      "\"\xe0\x80\x80\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"a\x01\"", "\"\\x\"", "\"\\u12\"",
      "\"\\ud800\"", "\"\\ud800\\u0041\"", "\"\\udc00\"", "-", "1.", "1e", "1e+", "-x", "/* c */ 1", "\xEF\xBB",
      "\xEF\xBB\xBF", std::string("\0", 1), std::string("[\0]", 3), "[\n1,\n\n2\n", "[1\n", ":", "]", "{\"a\":[1,{\"b\":tru}]}",
      "\"" + std::string(300, 'x') + "\x01\"",  // a long text is cut
      "\"unexpected end of input",              // a text that reads like the end of the input
  };
  for (const std::string& body : bodies) {
    EXPECT_EQ(ParseFault(body), ParserText(body)) << body;
  }
  // Both sides of the loop above pass through DescribeParserFault, so a change of its wording
  // would go unnoticed there. This literal and the one for "tru" below pin the wording.
  EXPECT_EQ(ParseFault(R"({"a":[1,)"), "unexpected end of JSON input");
  // Past a number beyond the range of a double, the fault is the one after it (the parser
  // itself would stop at the number), at the same place as after a number of the same length.
  EXPECT_EQ(ParseFault("[1e400,]"), ParserText("[1e000,]"));
  // The missing comma is noticed on the second line, so line counting past the overflowing number
  // is checked as well.
  EXPECT_EQ(ParseFault("{\"x\":-1e400\n \"y\":2}"), ParserText("{\"x\":-1e000\n \"y\":2}"));
  // The end of input counts as one more character read, which is why three letters give column 4.
  EXPECT_EQ(ParseFault("tru"),
            "invalid JSON: parse error at line 1, column 4: syntax error while parsing value - invalid literal; last "
            "read: 'tru'");
}

TEST(ParseBody, TakesNumbersBeyondTheRangeOfADouble) {
  // Readers give their fault where they are read (below); under a key that no field has they
  // are skipped.
  for (const char* body : {"1e400", "-1e400", R"({"note":1e400})", R"([1,{"a":[-2E+999]}])"}) {
    EXPECT_TRUE(ParseBody(body).has_value()) << body;
  }
  // The range of a number plays no part in its kind; only reading it brings out the fault.
  EXPECT_EQ(Parse("1e400").kind(), Value::Kind::kNumber);
}

TEST(ParseBody, LimitsNestingDepth) {
  // Exactly kMaxDepth levels must parse and one more must fail, so the limit is inclusive.
  const std::string ok = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_TRUE(ParseBody(ok).has_value());
  const std::string deep = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  EXPECT_EQ(ParseFault(deep), "invalid JSON: nesting deeper than 128 levels");
  std::string bomb;
  // This opens 400000 levels and closes none. The depth fault must come before the parser reaches
  // the end of the input, which would be a different fault.
  for (int i = 0; i < 200000; ++i) bomb += "{\"a\":[";
  EXPECT_EQ(ParseFault(bomb), "invalid JSON: nesting deeper than 128 levels");
  // A fault met before the depth is passed is the one given.
  EXPECT_NE(ParseFault(std::string(kMaxDepth, '[') + "x" + std::string(kMaxDepth, ']')).find("invalid literal"),
            std::string::npos);
}

// Lookup has two steps: a key spelled exactly like the name wins wherever it stands, and only
// without one does the first key that matches with case ignored count.
TEST(Member, ExactKeyFirstThenFirstCaseInsensitiveMatch) {
  const Value v = Parse(R"({"NAME":"upper","name":"exact","Name":"title","Other":1})");
  ASSERT_NE(Member(v, "name"), nullptr);
  // "NAME" comes earlier in the object but matches only with case ignored, so it loses to the
  // exact key.
  EXPECT_EQ(Member(v, "name")->Text(), R"("exact")");
  // No key is spelled this way, so the first in document order wins, which is "NAME".
  EXPECT_EQ(Member(v, "nAmE")->Text(), R"("upper")");
  EXPECT_EQ(Member(v, "other")->Text(), "1");
  EXPECT_EQ(Member(v, "missing"), nullptr);
  // A key must match in full; a prefix of one finds nothing.
  EXPECT_EQ(Member(v, "nam"), nullptr);
  // A Value that is not an object has no members, so the lookup gives null and no fault.
  EXPECT_EQ(Member(Parse("[1]"), "name"), nullptr);
}

// A repeat is judged by the spelling of its key. In the second body "Name" is the first folded
// match, so the 2 under "NAME" is passed over and the later 3 under "Name" is taken.
TEST(Member, RepeatedKeyKeepsFirstPlaceAndLastValue) {
  const struct {
    const char* body;
    const char* want;  // the text of the member chosen for "name"
  } cases[] = {
      {R"({"name":1,"b":2,"name":3})", "3"},
      {R"({"Name":1,"NAME":2,"Name":3})", "3"},          // the first folded key, with its last value
      {R"({"name":1,"NAME":2,"Name":3,"NAME":4})", "1"},  // the exact key outranks every folded one
      {R"({"NAME":2,"name":[1],"NAME":4})", "[1]"},
      {R"({"n\u0061me":"escaped","x":1})", R"("escaped")"},  // keys compare decoded
  };
  for (const auto& c : cases) {
    const Value v = Parse(c.body);
    const Value* m = Member(v, "name");
    // The pointer is dereferenced next, so a null one has to end the test here.
    ASSERT_NE(m, nullptr) << c.body;
    EXPECT_EQ(m->Text(), c.want) << c.body;
  }
}

TEST(Member, GivesAValueOfAMatchingKeyThatHoldsANumberOutOfRange) {
  // Reading it gives that fault, as reading a record does; under other keys such numbers are
  // passed over.
  for (const char* body : {R"({"name":1e400,"name":"x"})", R"({"name":"x","NAME":[1e400],"NAME":2})",
                           R"({"note":-1e400,"Name":1e400})"}) {
    const Value v = Parse(body);
    std::string out;
    // The first body would give "x" by the last-value rule, yet the overflowing value is returned,
    // so a later repeat cannot hide the fault. In the third the quoted number has no minus sign,
    // which shows that it came from "Name" and not from "note".
    EXPECT_EQ(ReadString(*Member(v, "name"), "name", out).error().TW()->Text(),
              "invalid JSON: number overflow parsing '1e400'")
        << body;
  }
  EXPECT_EQ(Member(Parse(R"({"note":1e400,"name":"x"})"), "name")->Text(), R"("x")");
}

TEST(Member, PassesOverEveryKindOfValue) {
  // Quotes and backslashes inside texts, nested containers, numbers out of range.
  const Value v = Parse(R"({"a":"x\"}\\","b":"\\","c":{"d":["]",{"e":"}"}]},"f":-1e999,"g":[],"name":"v"})");
  ASSERT_NE(Member(v, "name"), nullptr);
  EXPECT_EQ(Member(v, "name")->Text(), R"("v")");
  // The brackets inside the texts "]" and "}" must not count as the end of a container, or this
  // slice would stop too early.
  EXPECT_EQ(Member(v, "c")->Text(), R"({"d":["]",{"e":"}"}]})");
  EXPECT_EQ(Member(v, "a")->Text(), R"("x\"}\\")");
  // What Member gave stays valid while the object lives, and a copy finds the same.
  const Value* first = Member(v, "a");
  const Value copy = v;
  EXPECT_EQ(Member(copy, "g")->Text(), "[]");
  EXPECT_EQ(first->Text(), R"("x\"}\\")");
}

// The text of the fault a reader gives for `body`, or "" when it reads.
template <class T, class Fn>
std::string ReadFault(Fn read, std::string_view body, T& out) {
  // The parsed Value is a temporary that dies at the end of this statement, so neither the result
  // nor `out` may refer to it afterwards. The name "amount" is the field that the expected faults
  // quote.
  auto st = read(Parse(body), "amount", out);
  if (st) return "";
  EXPECT_EQ(st.error().TW()->Code(), 400);
  return st.error().TW()->Text();
}

TEST(ReadInt, TakesOnlyIntegerLiteralsThatFitIn64Bits) {
  const struct {
    const char* body;
    std::int64_t want;
  } good[] = {{"0", 0}, {"-0", 0}, {"-7", -7}, {"9223372036854775807", INT64_MAX},
              {"-9223372036854775808", INT64_MIN}, {"null", 0}};
  for (const auto& c : good) {
    // No row expects 99, so a reader that succeeds without writing shows up; null has to store 0,
    // not leave the old value.
    std::int64_t out = 99;
    EXPECT_EQ(ReadFault(ReadInt, c.body, out), "") << c.body;
    EXPECT_EQ(out, c.want) << c.body;
  }
  // The text after "invalid JSON: " is cut at 200 characters. The 25 up to and including the
  // opening quote leave room for 175 of the 401 digits, and the closing quote is lost in the cut.
  const std::string huge = "1" + std::string(400, '0');
  // Size is judged before spelling: 1e3 would fit and is refused for its exponent, while 1e19 is
  // refused as out of range. Whole values such as 1.0 are refused too, since the spelling counts
  // and not the value. The range fault quotes the digits for 9223372036854775808, which still fits
  // in an unsigned 64-bit integer, but not for 18446744073709551616, which is 2^64 and does not.
  const struct {
    std::string body;
    std::string fault;
  } bad[] = {
      {"1.5", "json: cannot unmarshal number with a fraction or exponent into field \"amount\" of type int64"},
      {"1.0", "json: cannot unmarshal number with a fraction or exponent into field \"amount\" of type int64"},
      {"1e3", "json: cannot unmarshal number with a fraction or exponent into field \"amount\" of type int64"},
      {"-0.0", "json: cannot unmarshal number with a fraction or exponent into field \"amount\" of type int64"},
      {"1e19", "json: number out of range for field \"amount\" of type int64"},
      {"9223372036854775808", "json: number 9223372036854775808 out of range for field \"amount\" of type int64"},
      {"18446744073709551616", "json: number out of range for field \"amount\" of type int64"},
      {"-9223372036854775809", "json: number out of range for field \"amount\" of type int64"},
      {"123456789012345678901234567890", "json: number out of range for field \"amount\" of type int64"},
      {"1e400", "invalid JSON: number overflow parsing '1e400'"},
      {huge, "invalid JSON: number overflow parsing '" + huge.substr(0, 175) + "..."},
      {"\"5\"", "json: cannot unmarshal string into field \"amount\" of type int64"},
      {"true", "json: cannot unmarshal bool into field \"amount\" of type int64"},
      {"[1]", "json: cannot unmarshal array into field \"amount\" of type int64"},
      {"{}", "json: cannot unmarshal object into field \"amount\" of type int64"},
  };
  for (const auto& c : bad) {
    std::int64_t out = 99;
    EXPECT_EQ(ReadFault(ReadInt, c.body, out), c.fault) << c.body;
    // A caller may rely on its default surviving a fault.
    EXPECT_EQ(out, 99) << "unchanged on a fault";
  }
}

TEST(ReadDouble, TakesAnyNumberInRange) {
  // Integers too long for 64 bits are rounded to the nearest double and are no fault. Too small is
  // no fault either: 4e-320 stays as a subnormal and 1e-400 becomes 0.
  const struct {
    const char* body;
    double want;
  } good[] = {{"0.5", 0.5}, {"3", 3}, {"-1e-7", -1e-7}, {"1E+21", 1e21}, {"18446744073709551615", 18446744073709551615.0},
              {"123456789012345678901234567890", 123456789012345678901234567890.0}, {"4e-320", 4e-320},
              {"1e-400", 0}, {"null", 0}};
  for (const auto& c : good) {
    double out = 99;
    EXPECT_EQ(ReadFault(ReadDouble, c.body, out), "") << c.body;
    EXPECT_EQ(out, c.want) << c.body;
    // 0 and -0 compare equal, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(out), std::signbit(c.want)) << c.body;
  }
  double out = 99;
  EXPECT_EQ(ReadFault(ReadDouble, "\"0.5\"", out), "json: cannot unmarshal string into field \"amount\" of type float64");
  // The largest double is about 1.8e308, so this overflows, while the tiny 1e-400 above does not
  // count as out of range.
  EXPECT_EQ(ReadFault(ReadDouble, "-1.5e309", out), "invalid JSON: number overflow parsing '-1.5e309'");
  EXPECT_EQ(out, 99);
}

// The spelling "-0" looks like an integer, and a detour through an integer type would lose its
// sign. "-1e-400" is too small for a double and keeps its sign when it becomes zero.
TEST(ReadDouble, EverySpellingOfNegativeZeroIsNegativeZero) {
  for (const char* body : {"-0", "-0.0", "-0e5", "-0E-3", "-0.000e+0", "-1e-400"}) {
    double out = 99;
    EXPECT_EQ(ReadFault(ReadDouble, body, out), "") << body;
    EXPECT_EQ(out, 0) << body;
    EXPECT_TRUE(std::signbit(out)) << body;
  }
}

TEST(ReadString, TakesOnlyStringsAndDecodesTheirEscapes) {
  std::string out = "keep";
  EXPECT_EQ(ReadFault(ReadString, "5", out), "json: cannot unmarshal number into field \"amount\" of type string");
  EXPECT_EQ(out, "keep");
  const struct {
    const char* body;
    std::string_view want;
  } good[] = {
      {R"("a\u003cb")", "a<b"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u20AC\ud83d\ude00")", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"\"\xc3\xa9 plain\"", "\xc3\xa9 plain"},
      {R"("nul \u0000 inside")", std::string_view("nul \0 inside", 12)},
      {"null", ""},
  };
  // One `out` serves all rows, so the last row also shows that null clears the text left by the
  // row before it.
  for (const auto& c : good) {
    EXPECT_EQ(ReadFault(ReadString, c.body, out), "") << c.body;
    EXPECT_EQ(out, c.want) << c.body;
  }
  // A number out of range is the fault of a value read, whatever its type.
  EXPECT_EQ(ReadFault(ReadString, R"([{"a":1e400}])", out), "invalid JSON: number overflow parsing '1e400'");
}

TEST(ReadBool, TakesOnlyBooleans) {
  bool out = false;
  EXPECT_EQ(ReadFault(ReadBool, "true", out), "");
  EXPECT_TRUE(out);
  EXPECT_NE(ReadFault(ReadBool, "1", out), "");
  EXPECT_NE(ReadFault(ReadBool, "\"true\"", out), "");
  EXPECT_EQ(ReadFault(ReadBool, "false", out), "");
  EXPECT_FALSE(out);
  // Set to true first, so that the false after null must have been written by the reader.
  out = true;
  EXPECT_EQ(ReadFault(ReadBool, "null", out), "");
  EXPECT_FALSE(out);
}

// The offset is kept in the value and does not only shift the instant, because the writer gives a
// time in its own offset.
TEST(ReadTime, ReadsRFC3339KeepingTheOffset) {
  chrono::Time out;
  EXPECT_EQ(ReadFault(ReadTime, R"("2020-03-01T00:00:00.5+02:00")", out), "");
  // The arguments are Unix seconds, nanoseconds and the offset in seconds. Midnight at +02:00 is
  // two hours earlier in UTC, hence 1583020800 - 7200.
  EXPECT_EQ(out, chrono::Time(1583020800 - 7200, 500'000'000, 7200));
  EXPECT_EQ(ReadFault(ReadTime, R"("2020-03-01T00:00:00\u002B02:00")", out), "");  // escapes decoded first
  EXPECT_EQ(out, chrono::Time(1583020800 - 7200, 0, 7200));
  EXPECT_EQ(ReadFault(ReadTime, "null", out), "");
  EXPECT_TRUE(out.IsZero());

  // A date without a time, a day that does not exist, an empty text and two values of the wrong
  // kind.
  const char* bad[] = {R"("2020-03-01")", R"("2020-02-30T00:00:00Z")", R"("")", "1583013600", "{}"};
  for (const char* body : bad) {
    // Reset for each body to a time that is not zero, so that both a partial write and a clearing
    // would be seen.
    out = chrono::Time(5, 0);
    const std::string text = ReadFault(ReadTime, body, out);
    EXPECT_NE(text.find("\"amount\""), std::string::npos) << body << ": " << text;
    EXPECT_EQ(out, chrono::Time(5, 0));
  }
}

TEST(ReadTime, TakesOnlyInstantsOfTheYears1To9999InUTC) {
  chrono::Time out;
  // The edges themselves, in any offset that keeps the instant inside.
  EXPECT_EQ(ReadFault(ReadTime, R"("0001-01-01T00:00:00Z")", out), "");
  // The lower edge is also the zero time, so this text and null read as the same value.
  EXPECT_TRUE(out.IsZero());
  // Midnight at -01:00 is 01:00 UTC on the same day, still inside year 1.
  EXPECT_EQ(ReadFault(ReadTime, R"("0001-01-01T00:00:00-01:00")", out), "");
  EXPECT_EQ(ReadFault(ReadTime, R"("9999-12-31T23:59:59.999999999Z")", out), "");
  // At +23:59 this is 00:00:59 UTC on the same day, so a late local time stays inside.
  EXPECT_EQ(ReadFault(ReadTime, R"("9999-12-31T23:59:59+23:59")", out), "");

  // Years 0 and 10000 in UTC, reached through the offset.
  for (const char* body : {R"("9999-12-31T23:59:59-23:59")", R"("9999-12-31T23:00:00-01:00")",
                           R"("0001-01-01T00:00:00+00:01")", R"("0000-06-01T00:00:00Z")"}) {
    out = chrono::Time(5, 0);
    const std::string text = ReadFault(ReadTime, body, out);
    // The limit is on the UTC instant, not on the year as written: 23:00 at -01:00 on the last day
    // of 9999 is the first moment of year 10000, and midnight at +00:01 on the first day of year 1
    // falls in year 0.
    EXPECT_NE(text.find("outside the years 0001 to 9999 in UTC"), std::string::npos) << body << ": " << text;
    EXPECT_NE(text.find("\"amount\""), std::string::npos) << text;
    EXPECT_EQ(out, chrono::Time(5, 0));
  }
}

TEST(TypeFault, NamesTheValueWhenThereIsNoField) {
  EXPECT_EQ(TypeFault(Parse("[]"), "", "Activity")->Text(), "json: cannot unmarshal array into a value of type Activity");
  EXPECT_EQ(TypeFault(Parse("1"), "goals[0]", "PeriodGoal")->Text(),
            "json: cannot unmarshal number into field \"goals[0]\" of type PeriodGoal");
  // A number out of range anywhere inside the value outranks the type mismatch, so the array is
  // not mentioned.
  EXPECT_EQ(TypeFault(Parse(R"(["x",-9e999])"), "", "Activity")->Text(),
            "invalid JSON: number overflow parsing '-9e999'");
}

}  // namespace
}  // namespace tidewren::json
