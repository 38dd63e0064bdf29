#include "recordcodec/codec.h"
#include "recordcodec/log_points.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>

#include "msgpack_bytes.h"

namespace tidewren::recordcodec {
namespace {

using testing::Hex;
using testing::Str;
using testing::ToHex;

const std::string kHash = "$2a$10$" + std::string(53, 'x');  // 60 bytes, like a bcrypt hash
const std::string kInt0 = "d3 00 00 00 00 00 00 00 00";
const std::string kFloat0 = "cb 00 00 00 00 00 00 00 00";

std::string Encoded(const auto& record) {
  auto data = recordcodec::Encode(record);
  EXPECT_TRUE(data.has_value());
  return data.value_or("");
}

// Runs the test body in a fixed local zone three hours east of UTC.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(CodecWrite, UserRecordOfAnn) {
  models::User ann{"ann", "ann", kHash};
  EXPECT_EQ(Encoded(ann), Hex("83") + Str("ID") + Str("ann") + Str("Name") + Str("ann") + Str("Hash") + Hex("c4 3c") + kHash);

  ann.Hash.reset();
  EXPECT_TRUE(Encoded(ann).ends_with(Str("Hash") + Hex("c0")));
  ann.Hash = "";
  EXPECT_TRUE(Encoded(ann).ends_with(Str("Hash") + Hex("c4 00")));
}

TEST(CodecWrite, ZeroNumbersKeepTheirWideForms) {
  models::Activity a{"A1", "u1", "n", "i", 0, std::vector<models::SubActivity>{{"S1", "s", "u", 0}}};
  const std::string enc = Encoded(a);
  EXPECT_NE(enc.find(Str("DailyBonus") + Hex(kInt0)), std::string::npos) << ToHex(enc);
  EXPECT_NE(enc.find(Str("Value") + Hex(kFloat0)), std::string::npos) << ToHex(enc);
}

TEST(CodecWrite, FloatsAreAlwaysFloat64) {
  // Whole numbers and negative zero must not shrink to integers.
  const struct {
    double value;
    const char* hex;
  } cases[] = {
      {0.0, "cb 00 00 00 00 00 00 00 00"},
      {2.0, "cb 40 00 00 00 00 00 00 00"},
      {-0.0, "cb 80 00 00 00 00 00 00 00"},
      {-3.0, "cb c0 08 00 00 00 00 00 00"},
      {0.5, "cb 3f e0 00 00 00 00 00 00"},
  };
  for (const auto& c : cases) {
    models::Activity a{"A", "u", "", "", 0, std::vector<models::SubActivity>{{"S", "", "", c.value}}};
    EXPECT_TRUE(Encoded(a).ends_with(Str("Value") + Hex(c.hex))) << c.value;
  }
}

TEST(CodecWrite, IntegersAreAlwaysInt64) {
  const struct {
    std::int64_t value;
    const char* hex;
  } cases[] = {
      {1, "d3 00 00 00 00 00 00 00 01"},
      {-1, "d3 ff ff ff ff ff ff ff ff"},
      {INT64_MIN, "d3 80 00 00 00 00 00 00 00"},
  };
  for (const auto& c : cases) {
    models::Activity a{"A", "u", "", "", c.value, std::nullopt};
    EXPECT_TRUE(Encoded(a).ends_with(Str("DailyBonus") + Hex(c.hex) + Str("SubActivities") + Hex("c0"))) << c.value;
  }
}

TEST(CodecWrite, TimeForms) {
  const std::int64_t jan2020 = 1577836800;
  const struct {
    chrono::Time time;
    const char* hex;
  } cases[] = {
      {chrono::Time(jan2020, 0), "d6 ff 5e 0b e1 00"},
      {chrono::Time(jan2020, 500000000), "d7 ff 77 35 94 00 5e 0b e1 00"},
      {chrono::Time(), "c7 0c ff 00 00 00 00 ff ff ff f1 88 6e 09 00"},
      // The zone is not stored: the same instant shown at +05:00 has the same bytes.
      {chrono::Time(jan2020, 0, 5 * 3600), "d6 ff 5e 0b e1 00"},
      // Past 2106 the 4-byte form no longer holds the seconds.
      {chrono::Time(std::int64_t{1} << 32, 0), "d7 ff 00 00 00 01 00 00 00 00"},
      {chrono::Time(-1, 0), "c7 0c ff 00 00 00 00 ff ff ff ff ff ff ff ff"},
      {chrono::Time(std::int64_t{1} << 34, 1), "c7 0c ff 00 00 00 01 00 00 00 04 00 00 00 00"},
  };
  for (const auto& c : cases) {
    models::UserSession s{"S", "u", c.time};
    EXPECT_EQ(ToHex(Encoded(s)), ToHex(Hex("83") + Str("ID") + Str("S") + Str("UserID") + Str("u") + Str("Expires") + Hex(c.hex)))
        << c.hex;
  }
}

TEST(CodecWrite, TextHeaders) {
  const struct {
    std::size_t length;
    const char* header;
  } cases[] = {{0, "a0"}, {31, "bf"}, {32, "d9 20"}, {255, "d9 ff"}, {256, "da 01 00"}, {65536, "db 00 01 00 00"}};
  for (const auto& c : cases) {
    models::User u{"", "", std::nullopt};
    u.Name = std::string(c.length, 'n');
    EXPECT_NE(Encoded(u).find(Str("Name") + Hex(c.header) + u.Name + Str("Hash")), std::string::npos) << c.length;
  }
}

TEST(CodecWrite, PeriodListsAndOptionals) {
  models::Period p;
  p.ID = "P1";
  p.Tags = std::vector<std::string>{};
  p.Logs = std::vector<models::PeriodLog>{models::PeriodLog{}};
  const std::string enc = Encoded(p);
  EXPECT_NE(enc.find(Str("Tags") + Hex("90") + Str("Goals") + Hex("c0") + Str("Logs") + Hex("91 89")), std::string::npos)
      << ToHex(enc);
  EXPECT_TRUE(enc.ends_with(Str("Score") + Hex("c0")));
  EXPECT_EQ(enc.find("ShouldReScore"), std::string::npos);

  p.Tags.reset();
  EXPECT_NE(Encoded(p).find(Str("Tags") + Hex("c0")), std::string::npos);

  models::Score s;
  p.Logs->front().Score = s;
  const std::string scored = Encoded(p);
  EXPECT_NE(scored.find(Str("SubGoalMultiplier") + Hex("c0") + Str("DailyBonus")), std::string::npos);
  EXPECT_NE(scored.find(Str("Score") + Hex("85") + Str("ActivityScore") + Hex(kFloat0)), std::string::npos);
}

TEST(CodecWrite, IndexEntries) {
  EXPECT_EQ(ToHex(recordcodec::EncodeIDList({"A1", "A2"})), "92 c4 02 41 31 c4 02 41 32");
  EXPECT_EQ(ToHex(recordcodec::EncodeValueList({"u1", ""})), "92 a2 75 31 a0");
  EXPECT_EQ(ToHex(recordcodec::EncodeIDList({})), "90");
}

models::Period FullPeriod() {
  const std::int32_t local = chrono::LocalOffsetAt(1577836800);
  models::Period p;
  p.ID = "P1";
  p.UserID = "u1";
  p.From = chrono::Time(1577836800, 0, local);
  p.To = chrono::Time(1580515200, 123, local);
  p.Name = "January";
  p.Tags = std::vector<std::string>{"a", ""};
  p.Goals = std::vector<models::PeriodGoal>{
      {"G1", "A1", 10, std::vector<models::PeriodSubGoal>{{"SG1", "double", 2.0}}},
      {"G2", "", -1, std::nullopt},
  };
  models::Score score{1.5, 3, 2.0, 5, 14};
  p.Logs = std::vector<models::PeriodLog>{
      {p.From, "L1", "S1", "G1", "SG1", "first", p.To, 3, score},
      {chrono::Time(), "L2", "", "G2", "", "", chrono::Time(), 0, std::nullopt},
  };
  return p;
}

TEST(CodecRead, RoundTrips) {
  const models::Period p = FullPeriod();
  models::Period back;
  ASSERT_TRUE(recordcodec::Decode(Encoded(p), back).has_value());
  EXPECT_EQ(back, p);

  models::Activity a{"A1", "u1", "Run", "shoe", 7, std::vector<models::SubActivity>{{"S1", "km", "km", 1.25}}};
  models::Activity ab;
  ASSERT_TRUE(recordcodec::Decode(Encoded(a), ab).has_value());
  EXPECT_EQ(ab, a);

  models::User u{"ann", "ann", kHash};
  models::User ub;
  ASSERT_TRUE(recordcodec::Decode(Encoded(u), ub).has_value());
  EXPECT_EQ(ub, u);
}

TEST(CodecRead, TimesComeBackInTheLocalZone) {
  ZoneGuard zone("XST-3");  // three hours east of UTC, no zone files needed
  models::UserSession s{"S", "u", chrono::Time(1577836800, 42, -5 * 3600)};
  models::UserSession back;
  ASSERT_TRUE(recordcodec::Decode(Encoded(s), back).has_value());
  EXPECT_TRUE(back.Expires.Equal(s.Expires));
  EXPECT_EQ(back.Expires.Offset(), 3 * 3600);

  s.Expires = chrono::Time();
  ASSERT_TRUE(recordcodec::Decode(Encoded(s), back).has_value());
  EXPECT_TRUE(back.Expires.IsZero());
  EXPECT_EQ(back.Expires.Offset(), 0);
}

TEST(CodecRead, EmptyAndAbsentTagsStayApart) {
  models::Period p = FullPeriod();
  p.Tags.emplace();
  models::Period back;
  ASSERT_TRUE(recordcodec::Decode(Encoded(p), back).has_value());
  ASSERT_TRUE(back.Tags.has_value());
  EXPECT_TRUE(back.Tags->empty());

  p.Tags.reset();
  models::Period fresh;
  ASSERT_TRUE(recordcodec::Decode(Encoded(p), fresh).has_value());
  EXPECT_FALSE(fresh.Tags.has_value());
}

TEST(CodecRead, OverAnExistingRecord) {
  // Unknown keys (with nested values) are skipped, missing keys keep the value, nil makes
  // lists absent, except a list of texts, which keeps its value.
  models::Period prior = FullPeriod();
  const std::string data = Hex("85") + Str("Name") + Str("renamed") + Str("Extra") + Hex("92 81 a1 6b 90 c0") +
                           Str("Tags") + Hex("c0") + Str("Goals") + Hex("c0") + Str("Logs") + Hex("90");
  models::Period into = prior;
  into.ShouldReScore = true;
  ASSERT_TRUE(recordcodec::Decode(data, into).has_value());
  EXPECT_EQ(into.Name, "renamed");
  EXPECT_EQ(into.ID, prior.ID);
  EXPECT_EQ(into.From, prior.From);
  EXPECT_EQ(into.Tags, prior.Tags);
  EXPECT_FALSE(into.Goals.has_value());
  ASSERT_TRUE(into.Logs.has_value());
  EXPECT_TRUE(into.Logs->empty());
  EXPECT_TRUE(into.ShouldReScore);

  models::User u{"ann", "ann", kHash};
  ASSERT_TRUE(recordcodec::Decode(Hex("81") + Str("Hash") + Hex("c0"), u).has_value());
  EXPECT_FALSE(u.Hash.has_value());
  EXPECT_EQ(u.Name, "ann");
}

TEST(CodecRead, ShorterNumberForms) {
  const struct {
    const char* bonus;
    std::int64_t want;
  } ints[] = {
      {"05", 5},           {"ff", -1},          {"e0", -32},          {"cc ff", 255},
      {"cd 01 00", 256},   {"ce 00 01 00 00", 65536}, {"cf 7f ff ff ff ff ff ff ff", INT64_MAX},
      {"d0 80", -128},     {"d1 80 00", -32768}, {"d2 80 00 00 00", INT32_MIN},
  };
  for (const auto& c : ints) {
    models::Activity a;
    ASSERT_TRUE(recordcodec::Decode(Hex("81") + Str("DailyBonus") + Hex(c.bonus), a).has_value()) << c.bonus;
    EXPECT_EQ(a.DailyBonus, c.want) << c.bonus;
  }

  const struct {
    const char* value;
    double want;
  } floats[] = {{"ca 3f c0 00 00", 1.5}, {"03", 3.0}, {"fe", -2.0}, {"cb 3f f4 00 00 00 00 00 00", 1.25}};
  for (const auto& c : floats) {
    models::Activity a;
    const std::string sub = Hex("91 81") + Str("Value") + Hex(c.value);
    ASSERT_TRUE(recordcodec::Decode(Hex("81") + Str("SubActivities") + sub, a).has_value()) << c.value;
    EXPECT_EQ(a.SubActivities->at(0).Value, c.want) << c.value;
  }
}

TEST(CodecRead, FaultsLeaveTheRecordAsItWas) {
  const char* bad[] = {
      "",                                     // nothing at all
      "c0",                                   // nil is no record
      "92 a1 61 a1 62",                       // a list is no record
      "81 a2 49 44 d3 00",                    // cut short
      "81 a2 49 44 d3 00 00 00 00 00 00 00 01",  // an integer where a text belongs
      "81 01 a1 61",                          // a key that is no text
      "81 aa 44 61 69 6c 79 42 6f 6e 75 73 cf 80 00 00 00 00 00 00 00",  // past int64
      "81 aa 44 61 69 6c 79 42 6f 6e 75 73 cb 00 00 00 00 00 00 00 00",  // a float for an integer
      "81 aa 44 61 69 6c 79 42 6f 6e 75 73 c3",                          // a boolean for an integer
      "81 a4 49 63 6f 6e d6 ff 00 00 00 00",                             // a time for a text
      "81 ad 53 75 62 41 63 74 69 76 69 74 69 65 73 a1 78",              // a text for a list
      "81 ad 53 75 62 41 63 74 69 76 69 74 69 65 73 dd ff ff ff ff",     // a list claiming 4G items
      "df ff ff ff ff",                                                  // a map claiming 4G entries
      "81 a2 49 44 db ff ff ff ff 61",                                   // a text claiming 4 GiB
  };
  for (const char* hex : bad) {
    models::Activity a{"A1", "u1", "keep", "", 1, std::nullopt};
    const models::Activity before = a;
    auto st = recordcodec::Decode(Hex(hex), a);
    EXPECT_FALSE(st.has_value()) << hex;
    if (!st) {
      EXPECT_FALSE(st.error().IsTW()) << hex;
    }
    EXPECT_EQ(a, before) << hex;
  }

  // Times: wrong extension type, wrong length, nanoseconds out of range.
  const char* badTimes[] = {"d6 01 00 00 00 00", "d5 ff 00 00", "c7 0c ff 3b 9a ca 00 00 00 00 00 00 00 00 00"};
  for (const char* hex : badTimes) {
    models::UserSession s;
    EXPECT_FALSE(recordcodec::Decode(Hex("81") + Str("Expires") + Hex(hex), s).has_value()) << hex;
  }
}

TEST(CodecRead, DeepNestingIsRefused) {
  models::Activity a;
  const std::string deep = Hex("81") + Str("Extra") + std::string(100000, static_cast<char>(0x91)) + Hex("c0");
  EXPECT_FALSE(recordcodec::Decode(deep, a).has_value());
}

TEST(CodecRead, ArbitraryBytesNeverCrash) {
  // Mutations of a valid record and plain noise: decoding may fail, never crash or hang.
  const std::string valid = Encoded(FullPeriod());
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::string data;
    if (i % 2 == 0) {
      data = valid;
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int f = 0; f < flips; ++f) data[rng() % data.size()] = static_cast<char>(rng());
      if (rng() % 4 == 0) data.resize(rng() % data.size());
    } else {
      data.resize(rng() % 64);
      for (char& ch : data) ch = static_cast<char>(rng());
    }
    models::Period p;
    (void)recordcodec::Decode(data, p);
    (void)recordcodec::DecodeIDList(data);
  }
}

TEST(CodecRead, IndexEntries) {
  auto ids = recordcodec::DecodeIDList(Hex("92 c4 02 41 31 a2 41 32"));
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(*ids, (std::vector<std::string>{"A1", "A2"}));
  auto values = recordcodec::DecodeValueList(Hex("92 a2 75 31 a0"));
  ASSERT_TRUE(values.has_value());
  EXPECT_EQ(*values, (std::vector<std::string>{"u1", ""}));
  EXPECT_FALSE(recordcodec::DecodeIDList(Hex("91 05")).has_value());
  EXPECT_FALSE(recordcodec::DecodeIDList(Hex("a1 61")).has_value());
}

}  // namespace
}  // namespace tidewren::recordcodec

namespace tidewren::recordcodec {
namespace {

// Times read back carry the server zone's offset at their own instant, also for the many
// times of one period around a change of that offset.
TEST(CodecRead, TimesAroundAZoneChangeGetTheirOwnOffsets) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  models::Period p;
  p.ID = "P1";
  p.Logs.emplace();
  // Every 7 minutes over the two days around both changes of 2021, and a few far instants.
  std::vector<std::int64_t> instants;
  for (std::int64_t start : {1616803200LL, 1635552000LL}) {  // 2021-03-27, 2021-10-30 UTC
    for (std::int64_t s = start; s < start + 2 * 86400; s += 420) instants.push_back(s);
  }
  for (std::int64_t s : {-2208988800LL, 0LL, 4102444800LL}) instants.push_back(s);
  for (std::int64_t s : instants) {
    models::PeriodLog log;
    log.Date = chrono::Time(s, 0);
    log.SubmitTime = chrono::Time(s + 30, 5);
    p.Logs->push_back(log);
  }
  models::Period back;
  ASSERT_TRUE(recordcodec::Decode(Encoded(p), back).has_value());
  ASSERT_EQ(back.Logs->size(), instants.size());
  for (std::size_t i = 0; i < instants.size(); ++i) {
    EXPECT_EQ(back.Logs->at(i).Date, chrono::Time(instants[i], 0).Local()) << instants[i];
    EXPECT_EQ(back.Logs->at(i).SubmitTime, chrono::Time(instants[i] + 30, 5).Local()) << instants[i];
  }
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace tidewren::recordcodec

namespace tidewren::recordcodec {
namespace {

TEST(CodecRead, DecodeOverTakesWhatTheValueLacksFromTheBase) {
  models::Period base = FullPeriod();
  base.ShouldReScore = true;
  const std::string data = Hex("83") + Str("Name") + Str("renamed") + Str("Tags") + Hex("c0") + Str("Logs") + Hex("90");
  models::Period out;
  ASSERT_TRUE(recordcodec::DecodeOver(data, base, out).has_value());
  // The same as decoding over a copy of the base.
  models::Period copy = base;
  ASSERT_TRUE(recordcodec::Decode(data, copy).has_value());
  EXPECT_EQ(out.Name, "renamed");
  EXPECT_EQ(out.ID, base.ID);
  EXPECT_EQ(out.Tags, base.Tags);  // nil keeps the list
  EXPECT_EQ(out.Goals, base.Goals);
  ASSERT_TRUE(out.Logs.has_value());
  EXPECT_TRUE(out.Logs->empty());
  EXPECT_TRUE(out.ShouldReScore);
  EXPECT_EQ(out.From, copy.From);
  EXPECT_EQ(out.Tags, copy.Tags);
  EXPECT_EQ(out.Logs, copy.Logs);

  models::Period untouched = FullPeriod();
  const models::Period before = untouched;
  EXPECT_FALSE(recordcodec::DecodeOver(Hex("81 a2 49 44 d3 00"), base, untouched).has_value());
  EXPECT_EQ(untouched, before);
}

}  // namespace
}  // namespace tidewren::recordcodec

namespace tidewren::recordcodec {
namespace {

TEST(CodecToken, TheRecordAndItsWayBack) {
  const std::string hash(32, '\xab');
  models::Token t{.ID = "T1", .UserID = "ann", .Name = "cron", .Hash = hash,
                  .Created = chrono::Time(1700000000, 0).Local(), .Expires = std::nullopt,
                  .LastUsed = chrono::Time()};
  const std::string data = Encoded(t);
  EXPECT_EQ(data, Hex("87") + Str("ID") + Str("T1") + Str("UserID") + Str("ann") + Str("Name") + Str("cron") +
                      Str("Hash") + Hex("c4 20") + hash + Str("Created") + Hex("d6 ff 65 53 f1 00") +
                      Str("Expires") + Hex("c0") + Str("LastUsed") + Hex("c7 0c ff 00 00 00 00 ff ff ff f1 88 6e 09 00"));
  models::Token back;
  ASSERT_TRUE(recordcodec::Decode(data, back).has_value());
  EXPECT_EQ(back, t);

  t.Expires = chrono::Time(1800000000, 7).Local();
  t.LastUsed = chrono::Time(1700000100, 0).Local();
  ASSERT_TRUE(recordcodec::Decode(Encoded(t), back).has_value());
  EXPECT_EQ(back, t);
  // Damaged input fails and leaves the record as it was.
  EXPECT_FALSE(recordcodec::Decode(data.substr(0, data.size() - 3), back).has_value());
  EXPECT_EQ(back, t);
}

}  // namespace
}  // namespace tidewren::recordcodec

namespace tidewren::recordcodec {
namespace {

// What a day report reads of a stored period equals what it reads of the decoded period, both
// where the logs are scanned (Encode's form) and where they are decoded (another writer's).
TEST(CodecRead, PointsEqualThoseOfTheDecodedPeriod) {
  auto expectPoints = [](const std::string& data, const models::Period& p) {
    auto points = ReadPoints(data);
    ASSERT_TRUE(points.has_value()) << points.error().Text();
    const models::PeriodPoints want = models::PointsOf(p);
    ASSERT_EQ(points->Goals.size(), want.Goals.size());
    for (std::size_t i = 0; i < want.Goals.size(); ++i) {
      EXPECT_EQ(points->Goals[i].GoalID, want.Goals[i].GoalID);
      EXPECT_EQ(points->Goals[i].ActivityID, want.Goals[i].ActivityID);
    }
    ASSERT_EQ(points->Logs.size(), want.Logs.size());
    for (std::size_t i = 0; i < want.Logs.size(); ++i) {
      EXPECT_EQ(points->Logs[i].DateUnix, want.Logs[i].DateUnix) << i;
      EXPECT_EQ(points->Logs[i].GoalID, want.Logs[i].GoalID) << i;
      EXPECT_EQ(points->Logs[i].Total, want.Logs[i].Total) << i;
    }
  };
  models::Period full = FullPeriod();
  models::Period many = FullPeriod();  // past the short array form, dates before 1970 and far on
  for (int i = 0; i < 40; ++i) {
    many.Logs->push_back({chrono::Time(-86400LL * i + 7, i, 3600 * (i % 5)), "L" + std::to_string(i), "S1",
                          i % 3 ? "G1" : "G9", "", "", chrono::Time(4102444800LL + i, 0), i,
                          models::Score{1, i, 1, 0, INT64_MAX - i}});
  }
  models::Period bare;
  bare.ID = "P2";
  for (const models::Period& p : {full, many, bare}) expectPoints(Encoded(p), p);

  // The amount of each log written as a positive fixint, as another writer may: not Encode's
  // form, so the record is decoded whole, to the same points.
  std::string other = Encoded(full);
  const std::string amount = std::string("\xa6") + "Amount" + "\xd3";
  for (std::size_t at = other.find(amount); at != std::string::npos; at = other.find(amount, at + 1)) {
    const std::size_t value = at + amount.size();
    const auto last = static_cast<unsigned char>(other[value + 7]);
    other.replace(value - 1, 9, 1, static_cast<char>(last));
  }
  ASSERT_NE(other, Encoded(full));
  expectPoints(other, full);

  // A record cut short is a fault, not a crash.
  const std::string whole = Encoded(many);
  EXPECT_FALSE(ReadPoints(std::string_view(whole).substr(0, whole.size() / 2)).has_value());
}

}  // namespace
}  // namespace tidewren::recordcodec
