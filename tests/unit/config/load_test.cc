// Loading a configuration file: every key, defaults, nulls, and the faults of each kind.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.h"
#include "unit/config/config_file.h"

namespace tidewren::config {
namespace {

using ::testing::HasSubstr;

class LoadTest : public ConfigFileTest {};

TEST_F(LoadTest, ReadsEveryKey) {
  auto c = load(
      "database:\n  driver: bolt\n  path: /var/lib/x.db\n"
      "users:\n  allow_register: true\n"
      "server:\n  listen: 127.0.0.1:8080\n  debug: yes\n  ui: on\n  compress: true\n  max_body_bytes: 1024\n");
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_TRUE(c->Server.UI);
  EXPECT_TRUE(c->Server.Compress);
  EXPECT_EQ(c->Database.Driver, "bolt");
  EXPECT_EQ(c->Database.Path, "/var/lib/x.db");
  EXPECT_TRUE(c->Users.AllowRegister);
  EXPECT_EQ(c->Server.Listen, "127.0.0.1:8080");
  EXPECT_TRUE(c->Server.Debug);
  EXPECT_EQ(c->Server.MaxBodyBytes, 1024);
  // Load fills the active configuration too.
  EXPECT_EQ(Active().Database.Driver, "bolt");
  EXPECT_TRUE(Active().Users.AllowRegister);
}

TEST_F(LoadTest, DefaultsWhenKeysAreAbsent) {
  auto c = load("database:\n  driver: bolt\n");
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->Database.Path, "");
  EXPECT_FALSE(c->Users.AllowRegister);
  EXPECT_FALSE(c->Server.UI);
  EXPECT_FALSE(c->Server.Compress);
  EXPECT_EQ(c->Server.Listen, "");
  EXPECT_FALSE(c->Server.Debug);
  EXPECT_EQ(c->Server.MaxBodyBytes, 16 << 20);
}

TEST_F(LoadTest, BooleanWords) {
  struct Case {
    const char* value;
    bool want;
  };
  for (const Case& tc : {Case{"y", true}, Case{"Y", true}, Case{"yes", true}, Case{"Yes", true}, Case{"YES", true},
                         Case{"true", true}, Case{"True", true}, Case{"TRUE", true}, Case{"on", true},
                         Case{"On", true}, Case{"ON", true}, Case{"n", false}, Case{"N", false}, Case{"no", false},
                         Case{"No", false}, Case{"NO", false}, Case{"false", false}, Case{"False", false},
                         Case{"FALSE", false}, Case{"off", false}, Case{"Off", false}, Case{"OFF", false}}) {
    // Start from the opposite so that a silently skipped value shows.
    Config start;
    start.Users.AllowRegister = !tc.want;
    // This must come before load, which decodes over the active configuration. For `off` the field
    // starts true, and a skipped key would leave it so.
    internal::SetActive(start);
    auto c = load(std::string("users:\n  allow_register: ") + tc.value + "\n");
    ASSERT_TRUE(c) << tc.value << ": " << c.error().Text();
    EXPECT_EQ(c->Users.AllowRegister, tc.want) << tc.value;
  }
}

// Quoting makes a word text, so a quoted yes is refused although the plain one is accepted, and
// the fault shows it without its quotes. The integer 1 isn't taken as true either; its fault
// carries the tag !!int.
TEST_F(LoadTest, NonBooleanWordsAreTypeFaults) {
  struct Case {
    const char* value;
    const char* fault;
  };
  for (const Case& tc : {Case{"maybe", "line 2: cannot unmarshal !!str `maybe` into bool"},
                         Case{"\"yes\"", "line 2: cannot unmarshal !!str `yes` into bool"},
                         Case{"'on'", "line 2: cannot unmarshal !!str `on` into bool"},
                         Case{"1", "line 2: cannot unmarshal !!int `1` into bool"},
                         Case{"tRUE", "line 2: cannot unmarshal !!str `tRUE` into bool"},
                         Case{"[true]", "line 2: cannot unmarshal !!seq into bool"}}) {
    auto c = load(std::string("users:\n  allow_register: ") + tc.value + "\n");
    ASSERT_FALSE(c) << tc.value;
    EXPECT_EQ(c.error().Text(), std::string("yaml: unmarshal errors:\n  ") + tc.fault);
  }
}

// Keys that name no setting are skipped whatever their value holds: `nested` and `extra` carry a
// mapping and a list, yet the load succeeds.
TEST_F(LoadTest, UnknownKeysAndOtherCaseAreIgnored) {
  auto c = load(
      "Server:\n  listen: \":1\"\n"
      "server:\n  port: 9\n  Listen: \":2\"\n  listen: \":3\"\n  nested: {a: [1, 2]}\n"
      "extra: [1, 2, 3]\n");
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->Server.Listen, ":3");
}

// A repeated key is no fault, either inside a mapping or at the top level.
TEST_F(LoadTest, LastDuplicateWins) {
  auto c = load("server:\n  listen: a\n  listen: b\nserver:\n  debug: true\n");
  ASSERT_TRUE(c) << c.error().Text();
  // The second "server" mapping is decoded over the first: listen stays, debug is set.
  EXPECT_EQ(c->Server.Listen, "b");
  EXPECT_TRUE(c->Server.Debug);

  auto d = load("users:\n  allow_register: yes\n  allow_register: no\n");
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_FALSE(d->Users.AllowRegister);
}

// Each field starts with a non-default value, so a null that was merely skipped would show. The
// text spells null as ~, null, Null and an empty value, and a null at `database` clears both of
// its fields.
TEST_F(LoadTest, NullEmptiesFieldsAndRecords) {
  Config start;
  start.Database = {"bolt", "/x"};
  start.Server.Listen = ":80";
  start.Server.Debug = true;
  start.Server.MaxBodyBytes = 5;
  start.Users.AllowRegister = true;
  internal::SetActive(start);
  auto c = load("database: ~\nserver:\n  listen: null\n  debug:\n  max_body_bytes: ~\nusers:\n  allow_register: Null\n");
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->Database.Driver, "");
  EXPECT_EQ(c->Database.Path, "");
  EXPECT_EQ(c->Server.Listen, "");
  EXPECT_FALSE(c->Server.Debug);
  // Null means the default, which for this field is 16 MiB and not zero.
  EXPECT_EQ(c->Server.MaxBodyBytes, 16 << 20);
  EXPECT_FALSE(c->Users.AllowRegister);

  // A quoted "~" or "null" is text.
  auto q = load("server:\n  listen: \"~\"\ndatabase:\n  driver: 'null'\n");
  ASSERT_TRUE(q) << q.error().Text();
  EXPECT_EQ(q->Server.Listen, "~");
  EXPECT_EQ(q->Database.Driver, "null");
}

// Unquoted, these would resolve to an integer, a boolean and a float. A text field takes the
// characters as written instead, so 1.50 keeps its last zero.
TEST_F(LoadTest, TextTakesTheWrittenScalar) {
  auto c = load("server:\n  listen: 8080\ndatabase:\n  driver: true\n  path: 1.50\n");
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->Server.Listen, "8080");
  EXPECT_EQ(c->Database.Driver, "true");
  EXPECT_EQ(c->Database.Path, "1.50");
}

// The third document is malformed, so success shows that it is not parsed; the second holds
// another driver, which must not win.
TEST_F(LoadTest, OnlyTheFirstDocumentIsRead) {
  auto c = load("database:\n  driver: bolt\n---\ndatabase:\n  driver: other\n---\n[unclosed\n");
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->Database.Driver, "bolt");
}

// Blank lines and comments alone make no document, and the error is the bare text EOF without a
// yaml prefix.
TEST_F(LoadTest, NoDocumentIsEOF) {
  for (const char* text : {"", "\n\n", "# only a comment\n", "  \n# one\n\n# two\n"}) {
    auto c = load(text);
    ASSERT_FALSE(c) << "[" << text << "]";
    EXPECT_EQ(c.error().Text(), "EOF");
  }
  // An explicit empty document is a document: nothing to set, no error.
  EXPECT_TRUE(load("---\n"));
}

TEST_F(LoadTest, SyntaxErrorNamesItsLine) {
  auto c = load("database:\n  driver: bolt\n  path: [unclosed\nserver:\n");
  ASSERT_FALSE(c);
  EXPECT_THAT(c.error().Text(), HasSubstr("yaml: line "));

  // `path` is indented by one space, which fits neither `database` at zero nor `driver` at two.
  auto d = load("database:\n  driver: bolt\n path: x\n");
  ASSERT_FALSE(d);
  EXPECT_THAT(d.error().Text(), HasSubstr("line 3"));
}

// Decoding goes on after a fault, so one load gathers them all, in the order of the text, under a
// single heading.
TEST_F(LoadTest, EveryTypeFaultIsListedWithItsLine) {
  Config start;
  start.Server.Listen = "kept";
  internal::SetActive(start);
  auto c = load(
      "database: bolt\n"
      "users:\n"
      "  allow_register: maybe\n"
      "server:\n"
      "  listen: [a, b]\n"
      "  debug: {x: 1}\n"
      "  max_body_bytes: lots\n"
      "  ui: \"yes\"\n");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(),
            "yaml: unmarshal errors:\n"
            "  line 1: cannot unmarshal !!str `bolt` into config.Database\n"
            "  line 3: cannot unmarshal !!str `maybe` into bool\n"
            "  line 5: cannot unmarshal !!seq into string\n"
            "  line 6: cannot unmarshal !!map into bool\n"
            "  line 7: cannot unmarshal !!str `lots` into int64\n"
            "  line 8: cannot unmarshal !!str `yes` into bool");
  // A faulty value leaves its field as it was.
  EXPECT_EQ(Active().Server.Listen, "kept");
}

TEST_F(LoadTest, TopLevelMustBeAMapping) {
  auto c = load("- a\n- b\n");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(), "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into config.Config");
}

// The value has 16 characters; the fault shows its first 7 and three dots, 10 in all.
TEST_F(LoadTest, LongFaultValuesAreShortened) {
  auto c = load("users:\n  allow_register: abcdefghijklmnop\n");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(), "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `abcdefg...` into bool");
}

// 0 and -5 aren't positive, 1.5 isn't an integer, the quoted 100 is text, and the last value
// exceeds the signed 64-bit maximum of 9223372036854775807. Only the line is compared, not the
// wording of each message.
TEST_F(LoadTest, MaxBodyBytesMustBeAPositiveInteger) {
  for (const char* v : {"0", "-5", "1.5", "\"100\"", "99999999999999999999"}) {
    auto c = load(std::string("server:\n  max_body_bytes: ") + v + "\n");
    ASSERT_FALSE(c) << v;
    EXPECT_THAT(c.error().Text(), HasSubstr("line 2: ")) << v;
  }
}

// `base` itself is an unknown key and sets nothing; its mapping takes effect only through the
// alias at `database`.
TEST_F(LoadTest, AliasesResolve) {
  auto c = load("base: &b\n  driver: bolt\n  path: /x\ndatabase: *b\n");
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->Database.Driver, "bolt");
  EXPECT_EQ(c->Database.Path, "/x");
}

TEST_F(LoadTest, UnreadableFileNamesPathAndReason) {
  Config start;
  start.Server.Listen = "kept";
  internal::SetActive(start);
  // SetUp makes the directory empty and nothing writes this file, so opening it fails. The active
  // configuration must survive that.
  std::string path = (dir_ / "missing.yaml").string();
  auto c = Load(path);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(), "open " + path + ": No such file or directory");
  EXPECT_EQ(Active().Server.Listen, "kept");

  auto d = Load(dir_.string());
  ASSERT_FALSE(d);
  EXPECT_THAT(d.error().Text(), HasSubstr(dir_.string()));
}

}  // namespace
}  // namespace tidewren::config
