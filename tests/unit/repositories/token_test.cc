// The token repository contract, run against both drivers and the fake; and a store made
// before tokens existed opening with them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>

#include "backend.h"
#include "database/drivers/bolt/db.h"
#include "support/fake_database.h"
#include "support/tw_error.h"

namespace tidewren::repotest {
namespace {

using namespace std::chrono_literals;
using testing::ExpectTW;

// The hash is one character repeated kTokenHashBytes times, so tests tell tokens apart by a letter
// and look them up with std::string(32, letter). LastUsed starts as the zero time, which
// SaveLastUsed has to treat as earlier than any real use.
models::Token Token(std::string id, std::string user, char hash, std::optional<chrono::Time> expires = std::nullopt) {
  return models::Token{.ID = std::move(id),
                       .UserID = std::move(user),
                       .Name = "script",
                       .Hash = std::string(models::kTokenHashBytes, hash),
                       .Created = chrono::Time(1700000000, 123).Local(),
                       .Expires = expires,
                       .LastUsed = chrono::Time()};
}

const models::User kAnn{"ann", "ann", std::nullopt};
const models::User kBob{"bob", "bob", std::nullopt};

// Keeps the order of the result, so comparisons check order as well as content. A failed call
// becomes a one-element list holding the error text, which no expected list equals, so the
// mismatch prints the cause.
std::vector<std::string> IDs(const twerrors::Result<std::vector<models::Token>>& tokens) {
  std::vector<std::string> out;
  if (!tokens) return {"<failed: " + tokens.error().Text() + ">"};
  for (const auto& t : *tokens) out.push_back(t.ID);
  return out;
}

class TokenRepositoryTest : public StoreTest {
 protected:
  repositories::TokenRepository& tokens() { return db->Tokens(); }

};

TEST_P(TokenRepositoryTest, SavedTokensAreFoundByIDAndHashAndListedByUser) {
  const models::Token forever = Token("T2", "ann", 'a');
  const models::Token expiring = Token("T1", "ann", 'b', chrono::Time(1800000000, 5).Local());
  ASSERT_TRUE(tokens().Save(forever).has_value());
  ASSERT_TRUE(tokens().Save(expiring).has_value());
  ASSERT_TRUE(tokens().Save(Token("T3", "bob", 'c')).has_value());
  Reopen();

  EXPECT_EQ(tokens().FindID("T2"), forever);
  EXPECT_EQ(tokens().FindHash(expiring.Hash), expiring);
  EXPECT_EQ(IDs(tokens().ListUser(kAnn)), (std::vector<std::string>{"T2", "T1"}));
  EXPECT_EQ(IDs(tokens().ListUser(kBob)), std::vector<std::string>{"T3"});
  EXPECT_EQ(IDs(tokens().List()), (std::vector<std::string>{"T1", "T2", "T3"}));
  ExpectTW(tokens().FindID("T9"), 404, "Token not found");
  ExpectTW(tokens().FindHash(std::string(32, 'z')), 404, "Token not found");
  ExpectTW(tokens().FindHash(""), 404, "Token not found");
  EXPECT_EQ(IDs(tokens().ListUser({"nobody", "nobody", std::nullopt})), std::vector<std::string>{});
}

TEST_P(TokenRepositoryTest, ReplacingKeepsTheLookupsInLine) {
  ASSERT_TRUE(tokens().Save(Token("T1", "ann", 'a')).has_value());
  ASSERT_TRUE(tokens().Save(Token("T2", "ann", 'b')).has_value());
  // Another token's hash is refused and changes nothing.
  ExpectTW(tokens().Save(Token("T3", "bob", 'a')), 409, "Token already exists");
  ExpectTW(tokens().Save(Token("T2", "ann", 'a')), 409, "Token already exists");
  EXPECT_EQ(tokens().FindHash(std::string(32, 'a'))->ID, "T1");
  ExpectTW(tokens().FindID("T3"), 404, "Token not found");

  // A new hash replaces the old one; a kept owner keeps the token's place.
  models::Token renamed = Token("T1", "ann", 'c');
  renamed.Name = "renamed";
  ASSERT_TRUE(tokens().Save(renamed).has_value());
  ExpectTW(tokens().FindHash(std::string(32, 'a')), 404, "Token not found");
  EXPECT_EQ(tokens().FindHash(std::string(32, 'c'))->Name, "renamed");
  EXPECT_EQ(IDs(tokens().ListUser(kAnn)), (std::vector<std::string>{"T1", "T2"}));
  // The freed hash can be taken.
  ASSERT_TRUE(tokens().Save(Token("T3", "bob", 'a')).has_value());
}

TEST_P(TokenRepositoryTest, RemovedTokensAreGoneEverywhere) {
  const models::Token t = Token("T1", "ann", 'a');
  ASSERT_TRUE(tokens().Save(t).has_value());
  ASSERT_TRUE(tokens().Save(Token("T2", "ann", 'b')).has_value());
  ASSERT_TRUE(tokens().Remove(t).has_value());
  ASSERT_TRUE(tokens().Remove(t).has_value());  // already gone: nothing to do
  Reopen();
  ExpectTW(tokens().FindID("T1"), 404, "Token not found");
  ExpectTW(tokens().FindHash(t.Hash), 404, "Token not found");
  EXPECT_EQ(IDs(tokens().ListUser(kAnn)), std::vector<std::string>{"T2"});
  EXPECT_EQ(IDs(tokens().List()), std::vector<std::string>{"T2"});
}

TEST_P(TokenRepositoryTest, LastUsedOnlyMovesForward) {
  ASSERT_TRUE(tokens().Save(Token("T1", "ann", 'a')).has_value());
  const chrono::Time t1 = chrono::Time(1700000100, 0).Local();
  const chrono::Time t0 = chrono::Time(1700000050, 0).Local();
  EXPECT_EQ(tokens().SaveLastUsed("T1", t1), true);
  EXPECT_EQ(tokens().SaveLastUsed("T1", t1), false);
  EXPECT_EQ(tokens().SaveLastUsed("T1", t0), false);
  EXPECT_EQ(tokens().SaveLastUsed("T9", t1), false);
  Reopen();
  auto found = tokens().FindHash(std::string(32, 'a'));
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->LastUsed.Equal(t1));
  EXPECT_EQ(found->Name, "script");  // the rest of the record stays
}

// Creates racing for the last places: the count and the insert are one write, so exactly the
// cap gets in however they interleave; a refused create stores nothing.
TEST_P(TokenRepositoryTest, ParallelCreatesNeverPassTheCap) {
  ASSERT_EQ(tokens().Create(Token("T00", "bob", 'b'), 1), true);
  constexpr int kCreates = 24, kCap = 10;
  std::atomic<int> created{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kCreates; ++i) {
    threads.emplace_back([&, i] {
      auto r = tokens().Create(Token("T" + std::to_string(100 + i), "ann", static_cast<char>('A' + i)), kCap);
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      (*r ? created : refused)++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(created.load(), kCap);
  EXPECT_EQ(refused.load(), kCreates - kCap);
  EXPECT_EQ(IDs(tokens().ListUser(kAnn)).size(), static_cast<std::size_t>(kCap));
  EXPECT_EQ(tokens().List()->size(), static_cast<std::size_t>(kCap + 1));
  // Another user's cap is its own; a taken hash is still refused as by Save.
  EXPECT_EQ(tokens().Create(Token("T01", "bob", 'z'), 2), true);
  EXPECT_EQ(tokens().Create(Token("T02", "bob", 'y'), 2), false);
  ExpectTW(tokens().Create(Token("T03", "carl", 'z'), 2), 409, "Token already exists");
  EXPECT_EQ(IDs(tokens().ListUser(kBob)), (std::vector<std::string>{"T00", "T01"}));
}

// The parameter is the driver's name for SetUp and also the suffix of the test name, so each must
// be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Drivers, TokenRepositoryTest, ::testing::Values("bolt", "postgres", "fake"),
                         [](const auto& info) { return info.param; });

// A store as the build before tokens left it: every bucket but the token ones.
TEST(TokenStore, AStoreMadeBeforeTokensOpensAndGetsThem) {
  std::string dir = (std::filesystem::temp_directory_path() / "tw-tokens-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string path = dir + "/old.db";
  {
    auto store = bolt::kv::Store::Open(path, 0700, 1s);
    ASSERT_TRUE(store.has_value());
    auto users = bolt::newUserRepository(*store);
    auto sessions = bolt::newUserSessionRepository(*store);
    auto periods = bolt::newPeriodRepository(*store);
    auto activities = bolt::newActivityRepository(*store);
    ASSERT_TRUE(users && sessions && periods && activities);
    ASSERT_TRUE((*users)->Save(kAnn).has_value());
    ASSERT_TRUE((*sessions)->Save({"S1", "ann", chrono::Time(1900000000, 0).Local()}).has_value());
  }
  {
    auto db = bolt::Init({"bolt", path});
    ASSERT_TRUE(db.has_value()) << db.error().Text();
    EXPECT_EQ((*db)->Users().FindID("ann")->Name, "ann");
    EXPECT_EQ((*db)->UserSessions().FindID("S1")->UserID, "ann");
    EXPECT_EQ(IDs((*db)->Tokens().ListUser(kAnn)), std::vector<std::string>{});
    ASSERT_TRUE((*db)->Tokens().Save(Token("T1", "ann", 'a')).has_value());
  }
  auto again = bolt::Init({"bolt", path});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)->Tokens().FindHash(std::string(32, 'a'))->ID, "T1");
  again->reset();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tidewren::repotest
