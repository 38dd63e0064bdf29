// What an operator does to an account and whose sessions and tokens are honoured, through the
// auth service on both drivers and the fake: disabling, enabling, resetting the password, a
// name registered again after its records went missing, and credentials made before account
// state was kept.
#include <gtest/gtest.h>

#include "backend.h"
#include "models/account.h"
#include "services/auth.h"
#include "services/auth_sweeper.h"
#include "support/tw_error.h"

namespace tidewren::repotest {
namespace {

using testing::ExpectTW;
using Step = services::SessionLookup::Step;

class AccountServiceTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped() || !db) return;
    auth = services::NewAuthService(db, nullptr, services::AuthOptions{.allow_register = true});
  }

  // The session of a fresh login of `name` with `password`.
  std::string LogIn(const std::string& name, const std::string& password = "secret1") {
    auto login = auth->Login(name, password);
    EXPECT_TRUE(login) << login.error().Text();
    return login ? login->second.ID : "";
  }
  std::string Issue(const std::string& name) {
    auto issued = auth->Tokens().Issue(models::User{.ID = name, .Name = name}, "t", std::nullopt);
    EXPECT_TRUE(issued) << issued.error().Text();
    return issued ? issued->secret : "";
  }
  Step Find(const std::string& session) { return auth->FindSession(session).step; }

  std::shared_ptr<services::AuthService> auth;
};

TEST_P(AccountServiceTest, ADisabledAccountCannotLogInOrUseATokenAndKeepsItsData) {
  ASSERT_TRUE(auth->Register("ann", "secret1"));
  ASSERT_TRUE(auth->Register("bob", "secret1"));
  const std::string session = LogIn("ann");
  const std::string token = Issue("ann");
  const std::string bobSession = LogIn("bob");
  ASSERT_TRUE(db->Activities().Insert(models::Activity{.ID = "A1", .UserID = "ann", .Name = "run"}));

  ASSERT_TRUE(auth->Disable("ann"));
  EXPECT_EQ(Find(session), Step::kUnknown);  // ended: no longer stored
  // The token is refused with the account's reason while it is disabled...
  ExpectTW(auth->Tokens().Authenticate(token), 403, "Account disabled");
  ExpectTW(auth->Login("ann", "secret1"), 403, "Account disabled");
  ExpectTW(auth->Login("ann", "wrong-pw"), 403, "Login Failed");  // no hint without the password
  ExpectTW(auth->Tokens().Issue(models::User{.ID = "ann", .Name = "ann"}, "t", std::nullopt), 403,
           "Account disabled");
  EXPECT_EQ(db->Activities().FindID("A1")->Name, "run");
  EXPECT_EQ(Find(bobSession), Step::kUse);

  ASSERT_TRUE(auth->Enable("ann"));
  // ...and the enabling ends it: it never works again.
  ExpectTW(auth->Tokens().Authenticate(token), 401, "Unauthorized");
  EXPECT_TRUE(db->Tokens().ListUser(models::User{.ID = "ann", .Name = "ann"})->empty());
  const std::string again = LogIn("ann");
  EXPECT_EQ(Find(again), Step::kUse);
  const std::string fresh = Issue("ann");
  ASSERT_TRUE(auth->Tokens().Authenticate(fresh));

  // A token that outlived the disabling (it was made just now, on an account disabled again
  // by a write that ended nothing) is refused with the account's reason.
  ASSERT_TRUE(db->Accounts().Apply({.UserID = "ann", .Disabled = true}));
  ExpectTW(auth->Tokens().Authenticate(fresh), 403, "Account disabled");
  EXPECT_EQ(Find(again), Step::kDrop);

  for (auto op : {&services::AuthService::Disable, &services::AuthService::Enable}) {
    ExpectTW((auth.get()->*op)("nobody"), 404, "User not found");
  }
}

TEST_P(AccountServiceTest, AResetPasswordEndsEverySessionAndToken) {
  ASSERT_TRUE(auth->Register("ann", "secret1"));
  const std::string session = LogIn("ann");
  const std::string token = Issue("ann");
  auto hash = models::HashPassword("secret2");
  ASSERT_TRUE(hash);
  ExpectTW(auth->ResetPassword("ann", "not a hash"), 400, "Not a bcrypt hash");
  EXPECT_EQ(Find(session), Step::kUse);

  ASSERT_TRUE(auth->ResetPassword("ann", *hash));
  EXPECT_NE(Find(session), Step::kUse);
  ExpectTW(auth->Tokens().Authenticate(token), 401, "Unauthorized");
  ExpectTW(auth->Login("ann", "secret1"), 403, "Login Failed");
  EXPECT_EQ(Find(LogIn("ann", "secret2")), Step::kUse);
  ExpectTW(auth->ResetPassword("nobody", *hash), 404, "User not found");
}

TEST_P(AccountServiceTest, ANameRegisteredAgainInheritsNoSessionOrToken) {
  ASSERT_TRUE(auth->Register("ann", "secret1"));
  const std::string session = LogIn("ann");
  const std::string token = Issue("ann");
  // The user record goes missing alone; the name is free again.
  ASSERT_TRUE(db->Users().Remove(models::User{.ID = "ann"}));
  ASSERT_TRUE(auth->Register("ann", "other-pw"));

  EXPECT_EQ(Find(session), Step::kDrop);
  ExpectTW(auth->Tokens().Authenticate(token), 401, "Unauthorized");
  EXPECT_EQ(Find(LogIn("ann", "other-pw")), Step::kUse);

  // Removing the account takes the records with it, once.
  ASSERT_TRUE(auth->Remove("ann"));
  ExpectTW(auth->Remove("ann"), 404, "User not found");
  EXPECT_EQ(db->Accounts().FindState("ann").value(), std::nullopt);
}

TEST_P(AccountServiceTest, CredentialsFromBeforeAccountStateStayTheirUsers) {
  // As a store of an earlier build holds them: a user without state, a session and a token
  // without a stamp.
  models::User ann{.ID = "ann", .Name = "ann"};
  ASSERT_TRUE(ann.SetPassword("secret1"));
  ASSERT_TRUE(db->Users().Save(ann));
  const models::UserSession kept{.ID = "S-kept", .UserID = "ann", .Expires = chrono::Time::Now().AddSeconds(700 * 3600)};
  const models::UserSession other{.ID = "S-other", .UserID = "ann", .Expires = kept.Expires};
  ASSERT_TRUE(db->UserSessions().Save(kept));
  ASSERT_TRUE(db->UserSessions().Save(other));
  const std::string secret = models::NewTokenSecret();
  ASSERT_TRUE(db->Tokens().Save(models::Token{.ID = "T-old", .UserID = "ann", .Name = "old",
                                              .Hash = models::HashTokenSecret(secret), .Created = chrono::Time::Now()}));
  EXPECT_EQ(Find(kept.ID), Step::kUse);
  ASSERT_TRUE(auth->Tokens().Authenticate(secret));
  const std::string stateless = LogIn("ann");  // an account without state makes plain sessions
  EXPECT_EQ(Find(stateless), Step::kUse);

  // The first account write gives it state; what it had stays its own.
  auto ended = auth->EndOtherSessions(ann, kept.ID);
  ASSERT_TRUE(ended) << ended.error().Text();
  EXPECT_EQ(*ended, 2u);
  auto state = db->Accounts().FindState("ann");
  ASSERT_TRUE(state && *state);
  EXPECT_TRUE((*state)->Adopted);
  EXPECT_EQ(Find(kept.ID), Step::kUse);
  EXPECT_EQ(Find(other.ID), Step::kUnknown);
  ASSERT_TRUE(auth->Tokens().Authenticate(secret));
  EXPECT_EQ(Find(LogIn("ann")), Step::kUse);
}

TEST_P(AccountServiceTest, TheSweepRemovesOnlyInvitesNoLongerUsable) {
  const std::string soon(32, 's'), later(32, 'l');
  ASSERT_TRUE(db->Accounts().SaveInvite({.Hash = soon, .Expires = 1'000}));
  ASSERT_TRUE(db->Accounts().SaveInvite({.Hash = later, .Expires = 3'000}));
  const chrono::Time at2000(2'000, 0);
  auto swept = services::SessionSweeper::SweepOnce(*db, [&] { return at2000; }, 16);
  ASSERT_TRUE(swept) << swept.error().Text();
  EXPECT_EQ(db->Accounts().InviteUsable(soon, 0), false);  // gone, not only expired
  EXPECT_EQ(db->Accounts().InviteUsable(later, 2'500), true);
  EXPECT_EQ(db->Accounts().RemoveExpiredInvites(2'000), 0u);
  EXPECT_EQ(db->Accounts().RemoveExpiredInvites(3'000), 1u);
}

INSTANTIATE_TEST_SUITE_P(Drivers, AccountServiceTest, ::testing::Values("bolt", "postgres", "fake"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tidewren::repotest
