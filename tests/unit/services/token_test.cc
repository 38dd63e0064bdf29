// TokenService against the in-memory store with a hand-set clock: issuing, revoking, the
// bearer filter step and the once-a-minute last use; and the Authorization header's reading.
#include "services/token.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/principal.h"
#include "api/session_filter.h"
#include "support/fake_database.h"
#include "support/tw_error.h"
#include "web/web.h"

namespace tidewren::services {
namespace {

using tidewren::testing::ExpectTW;

const models::User kAnn{"ann", "ann", std::nullopt};
const models::User kBob{"bob", "bob", std::nullopt};

class TokenServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db->Users().Save(kAnn).has_value());
    ASSERT_TRUE(db->Users().Save(kBob).has_value());
  }

  // Runs the filter step on a request carrying `secret`, as a socket thread (`inPlace`) or a
  // worker serves it.
  web::Context Run(const std::string& secret, bool inPlace = false) {
    web::Request req;
    req.method = "GET";
    req.headers = {{"Authorization", "Bearer " + secret}};
    web::Context ctx(std::move(req), inPlace);
    api::AuthenticateBearer(service, ctx, *api::BearerSecret(ctx.Req().Header("Authorization")));
    return ctx;
  }
  chrono::Time LastUsed(const std::string& id) { return db->Tokens().FindID(id)->LastUsed; }

  chrono::Time now = chrono::Time(1700000000, 0);
  std::shared_ptr<tidewren::testing::FakeDatabase> db = std::make_shared<tidewren::testing::FakeDatabase>();
  TokenService service{db, [this] { return now; }};
};

TEST_F(TokenServiceTest, IssueStoresOnlyTheHashOfAFreshSecret) {
  auto a = service.Issue(kAnn, "cron", std::nullopt);
  auto b = service.Issue(kAnn, "cron", now.AddSeconds(60));
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(models::IsTokenSecretForm(a->secret));
  EXPECT_NE(a->secret, b->secret);
  EXPECT_NE(a->token.ID, b->token.ID);
  auto stored = db->Tokens().FindID(a->token.ID);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, a->token);
  EXPECT_EQ(stored->Hash, models::HashTokenSecret(a->secret));
  EXPECT_EQ(stored->Hash.find(a->secret.substr(4)), std::string::npos);
  EXPECT_TRUE(stored->LastUsed.IsZero());
  EXPECT_TRUE(stored->Created.Equal(now));
}

TEST_F(TokenServiceTest, IssueRefusesBadRequests) {
  ExpectTW(service.Issue(kAnn, "", std::nullopt), 400, "Token name required");
  ExpectTW(service.Issue(kAnn, std::string(101, 'n'), std::nullopt), 400,
           "Token name is too long (at most 100 bytes)");
  ExpectTW(service.Issue(kAnn, "n", now), 400, "Token expiry must be in the future");
  EXPECT_TRUE(service.Issue(kAnn, std::string(100, 'n'), now.AddSeconds(1)));
  for (std::size_t i = 1; i < kMaxTokensPerUser; ++i) ASSERT_TRUE(service.Issue(kAnn, "n", std::nullopt));
  ExpectTW(service.Issue(kAnn, "n", std::nullopt), 409, "Too many tokens (at most 100)");
  EXPECT_TRUE(service.Issue(kBob, "n", std::nullopt));  // the limit is per user
}

TEST_F(TokenServiceTest, RevokeTakesOnlyTheUsersOwnToken) {
  auto issued = service.Issue(kAnn, "cron", std::nullopt);
  ASSERT_TRUE(issued);
  ExpectTW(service.Revoke(kBob, issued->token.ID), 404, "Token not found");
  ExpectTW(service.Revoke(kAnn, "Tmissing"), 404, "Token not found");
  EXPECT_EQ(service.Revoke(kAnn, issued->token.ID)->ID, issued->token.ID);
  EXPECT_EQ(Run(issued->secret).Status(), 401);
}

TEST_F(TokenServiceTest, TheFilterPutsTheTokensUserInTheContext) {
  auto issued = service.Issue(kAnn, "cron", now.AddSeconds(10));
  ASSERT_TRUE(issued);
  web::Context ok = Run(issued->secret);
  EXPECT_FALSE(ok.IsAborted());
  auto token = api::TokenOf(ok);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->ID, issued->token.ID);
  EXPECT_TRUE(ok.Headers().empty());  // no cookie, nothing else

  // Refused: a secret of no token, a mangled one, an expired token, a token without its user.
  now = now.AddSeconds(11);
  auto other = service.Issue({"gone", "gone", std::nullopt}, "x", std::nullopt);
  ASSERT_TRUE(other);
  for (const std::string& secret : {models::NewTokenSecret(), issued->secret + "A", issued->secret, other->secret}) {
    web::Context refused = Run(secret);
    EXPECT_TRUE(refused.IsAborted());
    EXPECT_EQ(refused.Status(), 401);
    EXPECT_EQ(refused.Body(), R"({"error":{"code":401,"text":"Unauthorized"}})");
    EXPECT_FALSE(api::TokenOf(refused));
  }
  // A store fault is not a refusal of the token.
  db->FailNext("Tokens.FindHash");
  EXPECT_EQ(Run(other->secret).Status(), 500);
}

TEST_F(TokenServiceTest, LastUseIsWrittenAtMostOnceAMinute) {
  auto issued = service.Issue(kAnn, "cron", std::nullopt);
  ASSERT_TRUE(issued);
  const std::string id = issued->token.ID;

  // First use: a socket thread hands the request to a worker before writing.
  web::Context moved = Run(issued->secret, true);
  EXPECT_TRUE(moved.MovedToWorker());
  EXPECT_EQ(db->Calls("Tokens.SaveLastUsed"), 0);
  EXPECT_FALSE(Run(issued->secret).IsAborted());
  EXPECT_TRUE(LastUsed(id).Equal(now));

  // Within the minute: served in place, no write.
  const chrono::Time first = now;
  now = now.AddSeconds(59);
  for (int i = 0; i < 3; ++i) {
    web::Context in = Run(issued->secret, true);
    EXPECT_FALSE(in.MovedToWorker());
    EXPECT_FALSE(in.IsAborted());
  }
  EXPECT_EQ(db->Calls("Tokens.SaveLastUsed"), 1);
  EXPECT_TRUE(LastUsed(id).Equal(first));

  // A minute on, the next use writes again, once.
  now = now.AddSeconds(1);
  Run(issued->secret);
  Run(issued->secret);
  EXPECT_EQ(db->Calls("Tokens.SaveLastUsed"), 2);
  EXPECT_TRUE(LastUsed(id).Equal(now));

  // A failed write lets the request go on.
  now = now.AddSeconds(120);
  db->FailNext("Tokens.SaveLastUsed");
  EXPECT_FALSE(Run(issued->secret).IsAborted());
}

TEST_F(TokenServiceTest, ConcurrentUsesWriteTheLastUseOnce) {
  auto issued = service.Issue(kAnn, "cron", std::nullopt);
  ASSERT_TRUE(issued);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 50; ++k) EXPECT_FALSE(Run(issued->secret).IsAborted());
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(db->Calls("Tokens.SaveLastUsed"), 1);
}

TEST(TokenLastUsedTest, OneClaimPerTokenAndMinute) {
  TokenLastUsed rate;
  const chrono::Time t(1700000000, 0);
  const chrono::Time never;
  // Due only asks and Claim takes, so the Claim right after it still succeeds. The later calls
  // pass `never` as the stored use, so their refusal comes from the claim remembered in the table.
  EXPECT_TRUE(rate.Due("a", never, t));
  EXPECT_TRUE(rate.Claim("a", never, t));
  EXPECT_FALSE(rate.Due("a", never, t.AddSeconds(59)));
  EXPECT_FALSE(rate.Claim("a", never, t.AddSeconds(59)));
  EXPECT_TRUE(rate.Claim("b", never, t));                 // per token
  EXPECT_FALSE(rate.Claim("c", t.AddSeconds(-30), t));    // the stored last use counts too
  EXPECT_TRUE(rate.Claim("a", never, t.AddSeconds(60)));
  // More tokens than the table keeps: it forgets claims to stay bounded, the latest one holds.
  const auto many = static_cast<int>(2 * 16 * TokenLastUsed::kShardEntries);
  for (int i = 0; i < many; ++i) rate.Claim("x" + std::to_string(i), never, t.AddSeconds(120));
  // One second after its own claim at 120, the last token must still be refused, however many
  // older entries were dropped to make room.
  EXPECT_FALSE(rate.Claim("x" + std::to_string(many - 1), never, t.AddSeconds(121)));
}

TEST(BearerSecretTest, ReadsTheBearerSchemeOnly) {
  struct Case {
    std::string header;
    std::optional<std::string> secret;
  };
  const Case cases[] = {
      {"Bearer twp_abc", "twp_abc"},
      {"bearer twp_abc", "twp_abc"},
      {"BEARER   twp_abc  ", "twp_abc"},
      {" Bearer\ttwp_abc", "twp_abc"},
      {"Bearer", ""},
      {"Bearer ", ""},
      {"Basic YW5uOnNlY3JldDE=", std::nullopt},
      {"Bearertwp_abc", std::nullopt},
      {"", std::nullopt},
      {"Bear", std::nullopt},
  };
  for (const Case& k : cases) {
    auto got = api::BearerSecret(k.header);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, k.secret) << k.header;
  }
}

TEST(TokenSecretTest, FormAndHash) {
  const std::string s = models::NewTokenSecret();
  EXPECT_EQ(s.size(), 4u + 43u);
  EXPECT_TRUE(models::IsTokenSecretForm(s));
  EXPECT_FALSE(models::IsTokenSecretForm(s.substr(0, 46)));
  EXPECT_FALSE(models::IsTokenSecretForm(s + "A"));
  // 4 + 42 + 1 gives the right length of 47, so only the "=" can be the reason for refusal. The
  // next case likewise keeps the length and changes only the prefix.
  EXPECT_FALSE(models::IsTokenSecretForm("twp_" + std::string(42, 'A') + "="));
  EXPECT_FALSE(models::IsTokenSecretForm("xyz_" + s.substr(4)));
  // SHA-256 of "abc".
  const std::string h = models::HashTokenSecret("abc");
  ASSERT_EQ(h.size(), 32u);
  // The hash is 32 raw bytes, not hex text. Where char is signed, 0xba would be negative and
  // compare unequal without the cast.
  EXPECT_EQ(static_cast<unsigned char>(h[0]), 0xbau);
  EXPECT_EQ(static_cast<unsigned char>(h[31]), 0xadu);
  EXPECT_TRUE(models::SameTokenHash(h, models::HashTokenSecret("abc")));
  EXPECT_FALSE(models::SameTokenHash(h, models::HashTokenSecret("abd")));
  // Hashes of different lengths compare as different, even when one is the tail of the other.
  EXPECT_FALSE(models::SameTokenHash(h, h.substr(1)));
}

}  // namespace
}  // namespace tidewren::services
