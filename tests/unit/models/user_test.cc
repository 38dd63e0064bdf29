/*
 * Checks how a user's password is stored and verified, and when a session counts as live.
 * SetPassword either refuses with a 400 error and leaves Hash as it was, or replaces Hash with a
 * bcrypt string that CheckPassword and VerifyPassword later test a password against. A wrong
 * password and an unusable hash give the same 403 answer. Liveness is decided from the instant
 * passed in, so the session cases need no real clock.
 */
#include "models/user.h"

#include <gtest/gtest.h>

#include <string>

#include "support/tw_error.h"

namespace tidewren::models {
namespace {

using tidewren::testing::IsTWError;

TEST(SetPassword, RefusesShortPasswordsCountingBytes) {
  User u{.ID = "ann", .Name = "ann", .Hash = "unchanged"};
  auto st = u.SetPassword("12345");
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsTWError(st.error(), 400, "Password is too short"));
  EXPECT_EQ(u.Hash, "unchanged");

  // Two characters of three bytes each are six bytes: long enough.
  ASSERT_TRUE(u.SetPassword("\xe2\x82\xac\xe2\x82\xac"));
  EXPECT_TRUE(u.CheckPassword("\xe2\x82\xac\xe2\x82\xac"));
}

TEST(SetPassword, RefusesNulByteAndKeepsHash) {
  User u{.Hash = "unchanged"};
  // The explicit length of 11 keeps the NUL and the four bytes after it. Built from the bare
  // literal, the string would end at "secret", which is long enough to be accepted.
  auto st = u.SetPassword(std::string("secret\0more", 11));
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsTWError(st.error(), 400, "Password must not contain a NUL byte"));
  EXPECT_EQ(u.Hash, "unchanged");
}

TEST(SetPassword, StoresSaltedTwoAHashAndChecksIt) {
  User u;
  ASSERT_TRUE(u.SetPassword("Secret1"));
  ASSERT_TRUE(u.Hash);
  const std::string first = *u.Hash;
  // Seven characters of prefix, 22 of salt and 31 of digest.
  EXPECT_EQ(first.size(), 60u);
  EXPECT_EQ(first.substr(0, 7), "$2a$10$");

  EXPECT_TRUE(u.CheckPassword("Secret1"));
  auto wrong = u.CheckPassword("secret1");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(IsTWError(wrong.error(), 403, "Login Failed"));
  // A trailing NUL makes a different password, though code reading C strings would see "Secret1"
  // in both.
  EXPECT_FALSE(VerifyPassword(first, std::string("Secret1\0", 8)));

  // Any minor version letter verifies by the same rule.
  for (char minor : {'b', 'y'}) {
    std::string other = first;
    other[2] = minor;
    EXPECT_TRUE(VerifyPassword(other, "Secret1")) << other;
  }

  ASSERT_TRUE(u.SetPassword("Secret1"));
  EXPECT_NE(*u.Hash, first);  // a fresh salt every time
}

TEST(SetPassword, OnlyTheFirst72BytesCount) {
  User u;
  ASSERT_TRUE(u.SetPassword(std::string(1000, 'a')));
  // The first 72 bytes equal those of the stored password; the "b" is byte 73 and is ignored.
  EXPECT_TRUE(u.CheckPassword(std::string(72, 'a') + "b"));
}

TEST(VerifyPassword, AcceptsHashesOfOtherImplementations) {
  // Published bcrypt vectors (cost 5). The 8-bit one is what a standard "2a" implementation
  // stores; it must not meet the local library's "2a" counter-measure.
  EXPECT_TRUE(VerifyPassword("$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U"));
  EXPECT_FALSE(VerifyPassword("$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*V"));
  EXPECT_TRUE(VerifyPassword("$2a$05$/OK.fbVrR/bpIqNJ5ianF.CE5elHaaO4EbggVDjb8P19RukzXSM3e", "\xff\xff\xa3"));
}

TEST(CheckPassword, MissingOrMalformedHashFails) {
  // This is a hash of "U*U", the password tried below, so each refusal comes from the damage to
  // the hash and not from a wrong password.
  const std::string valid = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";
  // The last three entries keep the full 60 characters, so a length check alone would not refuse
  // them.
  const std::optional<std::string> hashes[] = {
      std::nullopt,
      "",
      "garbage",
      valid.substr(0, 59),
      valid + "x",
      "$1$" + valid.substr(3),                        // not bcrypt
      "$2a$99$" + valid.substr(7),                    // cost out of range
      "$2a$05$" + std::string(53, '!'),               // not bcrypt's alphabet
  };
  for (const auto& hash : hashes) {
    User u{.Hash = hash};
    auto st = u.CheckPassword("U*U");
    ASSERT_FALSE(st) << hash.value_or("(null)");
    EXPECT_TRUE(IsTWError(st.error(), 403, "Login Failed"));
  }
}

TEST(UserSession, LiveUpToAndIncludingExpires) {
  const chrono::Time expires(1700000000, 500, 3600);
  struct Case {
    const char* name;
    chrono::Time expires;
    chrono::Time now;
    bool live;
  } cases[] = {
      {"before", expires, expires.AddSeconds(-1), true},
      {"exactly at", expires, expires, true},
      {"same instant, other offset", expires, expires.UTC(), true},
      {"one nanosecond later", expires, chrono::Time(1700000000, 501), false},
      {"one second later", expires, expires.AddSeconds(1), false},
      {"zero expires", chrono::Time(), chrono::Time(), false},
  };
  // The zero Expires meets an equal now, which the inclusive rule alone would call live: a session
  // without an expiry is never live.
  for (const auto& c : cases) {
    UserSession s{.ID = "S1", .UserID = "ann", .Expires = c.expires};
    EXPECT_EQ(s.IsLive(c.now), c.live) << c.name;
  }
}

}  // namespace
}  // namespace tidewren::models
