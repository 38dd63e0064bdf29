#include <gtest/gtest.h>

#include "json/reader.h"

namespace tidewren::json {
namespace {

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
    return "";
  }
  EXPECT_TRUE(v.error().IsTW());
  EXPECT_EQ(v.error().TW()->Code(), 400);
  return v.error().TW()->Text();
}

TEST(ParseBody, EmptyBodyIsEOF) {
  for (const char* body : {"", " ", "\r\n\t "}) EXPECT_EQ(ParseFault(body), "EOF");
}

TEST(ParseBody, ReadsOnlyTheFirstValue) {
  EXPECT_EQ(Parse(R"({"a":1} trailing garbage {)"), Value::parse(R"({"a":1})"));
  EXPECT_EQ(Parse("[1,2]]"), Value::parse("[1,2]"));
  EXPECT_EQ(Parse(" null x"), Value());
  EXPECT_EQ(Parse("\"s\"\xff"), Value("s"));
}

TEST(ParseBody, MalformedJSONIsDescribed) {
  const char* bodies[] = {"{", R"({"a":1,)", R"({"a":})", "tru", "{a:1}", "[1,]", "\"\xff\"", "1e400", "/* c */ 1",
                          "\"\\ud800\""};
  for (const char* body : bodies) {
    const std::string text = ParseFault(body);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text, "EOF");
    EXPECT_EQ(text.find("[json.exception"), std::string::npos) << text;
  }
  EXPECT_EQ(ParseFault(R"({"a":[1,)"), "unexpected end of JSON input");
}

TEST(ParseBody, LimitsNestingDepth) {
  const std::string ok = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_TRUE(ParseBody(ok).has_value());
  const std::string deep = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  EXPECT_NE(ParseFault(deep).find("nesting"), std::string::npos);
  std::string bomb;
  for (int i = 0; i < 200000; ++i) bomb += "{\"a\":[";
  EXPECT_NE(ParseFault(bomb).find("nesting"), std::string::npos);
}

TEST(ParseBody, RepeatedKeyKeepsFirstPlaceAndLastValue) {
  const Value v = Parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v.begin().key(), "a");
  EXPECT_EQ(v["a"], 3);

  // Large objects take the indexed path for repeats.
  std::string big = "{";
  for (int i = 0; i < 5000; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  big += R"("k7":"x","k4999":null})";
  const Value b = Parse(big);
  EXPECT_EQ(b.size(), 5000u);
  EXPECT_EQ(b["k7"], "x");
  EXPECT_TRUE(b["k4999"].is_null());
  EXPECT_EQ(b["k8"], 8);
}

TEST(Member, ExactKeyFirstThenFirstCaseInsensitiveMatch) {
  const Value v = Parse(R"({"NAME":"upper","name":"exact","Name":"title","Other":1})");
  ASSERT_NE(Member(v, "name"), nullptr);
  EXPECT_EQ(*Member(v, "name"), "exact");
  EXPECT_EQ(*Member(v, "nAmE"), "upper");
  EXPECT_EQ(*Member(v, "other"), 1);
  EXPECT_EQ(Member(v, "missing"), nullptr);
  EXPECT_EQ(Member(v, "nam"), nullptr);
  EXPECT_EQ(Member(Parse("[1]"), "name"), nullptr);
}

// The text of the fault a reader gives for `body`, or "" when it reads.
template <class T, class Fn>
std::string ReadFault(Fn read, std::string_view body, T& out) {
  auto st = read(Parse(body), "amount", out);
  if (st) return "";
  EXPECT_EQ(st.error().TW()->Code(), 400);
  return st.error().TW()->Text();
}

TEST(ReadInt, TakesOnlyIntegerLiteralsThatFitIn64Bits) {
  const struct {
    const char* body;
    std::int64_t want;
  } good[] = {{"0", 0}, {"-7", -7}, {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
              {"null", 0}};
  for (const auto& c : good) {
    std::int64_t out = 99;
    EXPECT_EQ(ReadFault(ReadInt, c.body, out), "") << c.body;
    EXPECT_EQ(out, c.want) << c.body;
  }
  const struct {
    const char* body;
    const char* fault_part;
  } bad[] = {
      {"1.5", "fraction or exponent"},
      {"1.0", "fraction or exponent"},
      {"1e3", "fraction or exponent"},
      {"9223372036854775808", "out of range"},
      {"18446744073709551616", "out of range"},
      {"-9223372036854775809", "out of range"},
      {"123456789012345678901234567890", "out of range"},
      {"\"5\"", "cannot unmarshal string into field \"amount\" of type int64"},
      {"true", "cannot unmarshal bool"},
      {"[1]", "cannot unmarshal array"},
  };
  for (const auto& c : bad) {
    std::int64_t out = 99;
    const std::string text = ReadFault(ReadInt, c.body, out);
    EXPECT_NE(text.find(c.fault_part), std::string::npos) << c.body << ": " << text;
    EXPECT_NE(text.find("\"amount\""), std::string::npos) << text;
    EXPECT_EQ(out, 99) << "unchanged on a fault";
  }
}

TEST(ReadDouble, TakesAnyNumberInRange) {
  const struct {
    const char* body;
    double want;
  } good[] = {{"0.5", 0.5}, {"3", 3}, {"-1e-7", -1e-7}, {"1E+21", 1e21}, {"18446744073709551615", 18446744073709551615.0},
              {"123456789012345678901234567890", 123456789012345678901234567890.0}, {"null", 0}};
  for (const auto& c : good) {
    double out = 99;
    EXPECT_EQ(ReadFault(ReadDouble, c.body, out), "") << c.body;
    EXPECT_EQ(out, c.want) << c.body;
  }
  double out = 99;
  EXPECT_NE(ReadFault(ReadDouble, "\"0.5\"", out).find("cannot unmarshal string"), std::string::npos);
  EXPECT_EQ(out, 99);
}

TEST(ReadString, TakesOnlyStrings) {
  std::string out = "keep";
  EXPECT_NE(ReadFault(ReadString, "5", out).find("cannot unmarshal number into field \"amount\" of type string"),
            std::string::npos);
  EXPECT_EQ(out, "keep");
  EXPECT_EQ(ReadFault(ReadString, "\"a\\u003cb\"", out), "");
  EXPECT_EQ(out, "a<b");
  EXPECT_EQ(ReadFault(ReadString, "null", out), "");
  EXPECT_EQ(out, "");
}

TEST(ReadBool, TakesOnlyBooleans) {
  bool out = false;
  EXPECT_EQ(ReadFault(ReadBool, "true", out), "");
  EXPECT_TRUE(out);
  EXPECT_NE(ReadFault(ReadBool, "1", out), "");
  EXPECT_NE(ReadFault(ReadBool, "\"true\"", out), "");
  EXPECT_EQ(ReadFault(ReadBool, "null", out), "");
  EXPECT_FALSE(out);
}

TEST(ReadTime, ReadsRFC3339KeepingTheOffset) {
  chrono::Time out;
  EXPECT_EQ(ReadFault(ReadTime, R"("2020-03-01T00:00:00.5+02:00")", out), "");
  EXPECT_EQ(out, chrono::Time(1583020800 - 7200, 500'000'000, 7200));
  EXPECT_EQ(ReadFault(ReadTime, "null", out), "");
  EXPECT_TRUE(out.IsZero());

  const char* bad[] = {R"("2020-03-01")", R"("2020-02-30T00:00:00Z")", R"("")", "1583013600", "{}"};
  for (const char* body : bad) {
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
  EXPECT_TRUE(out.IsZero());
  EXPECT_EQ(ReadFault(ReadTime, R"("0001-01-01T00:00:00-01:00")", out), "");
  EXPECT_EQ(ReadFault(ReadTime, R"("9999-12-31T23:59:59.999999999Z")", out), "");
  EXPECT_EQ(ReadFault(ReadTime, R"("9999-12-31T23:59:59+23:59")", out), "");

  // Years 0 and 10000 in UTC, reached through the offset.
  for (const char* body : {R"("9999-12-31T23:59:59-23:59")", R"("9999-12-31T23:00:00-01:00")",
                           R"("0001-01-01T00:00:00+00:01")", R"("0000-06-01T00:00:00Z")"}) {
    out = chrono::Time(5, 0);
    const std::string text = ReadFault(ReadTime, body, out);
    EXPECT_NE(text.find("outside the years 0001 to 9999 in UTC"), std::string::npos) << body << ": " << text;
    EXPECT_NE(text.find("\"amount\""), std::string::npos) << text;
    EXPECT_EQ(out, chrono::Time(5, 0));
  }
}

TEST(TypeFault, NamesTheValueWhenThereIsNoField) {
  EXPECT_EQ(TypeFault(Value::array(), "", "Activity")->Text(), "json: cannot unmarshal array into a value of type Activity");
  EXPECT_EQ(TypeFault(Value(1), "goals[0]", "PeriodGoal")->Code(), 400);
}

}  // namespace
}  // namespace tidewren::json
