/*
 * Pins down the error values that handlers return: the text form of a TWError, the ready-made
 * constructors with their codes, and the sorting done by IsNotFound and Wrap. A plain Error
 * carries text and perhaps a kind, and Wrap gives it a status from that kind.
 */
#include "twerrors/twerrors.h"

#include <gtest/gtest.h>

namespace tidewren::twerrors {
namespace {

TEST(TWError, TextForm) {
  EXPECT_EQ(TWError(400, "Password is too short").Error(),
            "twerror: Password is too short (Suggested status code: 400)");
}

TEST(TWError, WithTextLeavesTheOriginal) {
  auto base = Unauthorized();
  // WithText yields a separate error with the same code. Were the base changed in place, a later
  // Unauthorized() could show the logout text.
  auto other = base->WithText("You're already logged out.");
  EXPECT_EQ(other->Code(), 401);
  EXPECT_EQ(other->Text(), "You're already logged out.");
  EXPECT_EQ(base->Text(), "Unauthorized");
  EXPECT_EQ(Unauthorized()->Text(), "Unauthorized");
}

TEST(TWError, Constructors) {
  EXPECT_EQ(NotFound("Period")->Text(), "Period not found");
  EXPECT_EQ(NotFound("Period")->Code(), 404);
  EXPECT_EQ(PreconditionFailed("x")->Code(), 412);
  EXPECT_EQ(LoginFailed()->Code(), 403);
  EXPECT_EQ(LoginFailed()->Text(), "Login Failed");
}

TEST(IsNotFound, OnlyTWErrorsWith404) {
  EXPECT_TRUE(IsNotFound(NotFound("Session")));
  EXPECT_TRUE(IsNotFound(NotFound("Goal's Activity")));
  EXPECT_FALSE(IsNotFound(LoginFailed()));
  // The code decides, not the wording, so a plain error that mentions 404 does not count.
  EXPECT_FALSE(IsNotFound(Error::Plain("404 not found")));
}

TEST(Wrap, Kinds) {
  auto tw = NotFound("User");
  EXPECT_EQ(Wrap(tw), tw);  // the same TWError, not a copy
  auto num = Wrap(Error::Plain("strconv: bad", PlainKind::kNumberConversion));
  EXPECT_EQ(num->Code(), 400);
  EXPECT_EQ(num->Text(), "strconv: bad");
  auto fault = Wrap(Error::Plain("disk full"));
  EXPECT_EQ(fault->Code(), 500);
  EXPECT_EQ(fault->Text(), "disk full");
}

TEST(Error, IdentityNotText) {
  Error a = Error::Plain("database/bolt: unchanged");
  Error b = Error::Plain("database/bolt: unchanged");
  Error copy = a;
  // A copy keeps the identity of its source, while b was created separately and differs despite
  // its equal text.
  EXPECT_TRUE(a.SameAs(copy));
  EXPECT_FALSE(a.SameAs(b));
  EXPECT_EQ(a.Text(), b.Text());
}

}  // namespace
}  // namespace tidewren::twerrors
