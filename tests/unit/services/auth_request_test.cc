// Logins and registrations through the user routes as the server serves them (deferred until
// bcrypt is done), the cost of every failing login, and the sweeping of dead sessions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/api.h"
#include "services/auth.h"
#include "services/auth_check.h"
#include "support/fake_database.h"
#include "web/web.h"

namespace tidewren::services {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// bcrypt at cost 5 of "secret1".
constexpr std::string_view kCost5Hash = "$2a$05$KBCwKxOzLha2MUDgW0PjXeX8nWnX4GDsqur5N7vBfLc.uLOyHnKRC";

std::string Credentials(std::string_view name, std::string_view password) {
  std::string body = R"({"username":")" + std::string(name) + R"(","password":")";
  for (char ch : password) body += ch == '\0' ? std::string("\\u0000") : std::string(1, ch);
  return body + R"("})";
}

// The user routes on the fake store, with the bcrypt runs written down as they start.
class LoginRequestTest : public ::testing::Test {
 protected:
  explicit LoginRequestTest(AuthOptions options = {}) : db_(std::make_shared<testing::FakeDatabase>()) {
    options.allow_register = true;
    options.throttle_clock = [this] { return steady_.load(); };
    options.debug = [this](std::string_view line) {
      std::latch* hold = nullptr;
      {
        std::lock_guard lock(mu_);
        hashes_.emplace_back(line);
        hold = hold_;
      }
      if (hold) hold->wait();  // on the bcrypt thread
    };
    auth_ = NewAuthService(db_, [this] { return now_; }, std::move(options));
    api::User(router_.Group("/api/user"), auth_);
  }

  // Serves the request to its end, as the server would.
  web::Context Post(const std::string& path, const std::string& body, const std::string& from = "10.0.0.1") {
    // Requests refused before hashing are already answered when Start returns; the others get
    // their answer in FinishDeferred.
    web::Context c = Start(path, body, from);
    web::FinishDeferred(c);
    return c;
  }
  // Routes the request; a deferred one still waits for its completion.
  web::Context Start(const std::string& path, const std::string& body, const std::string& from = "10.0.0.1") {
    web::Request r;
    r.method = "POST";
    r.target = r.path = "/api/user" + path;
    r.body = body;
    // The login throttle tells clients apart by this address together with the user name.
    r.client_address = from;
    web::Context c(std::move(r));
    router_.Serve(c);
    return c;
  }

  // The bcrypt runs since the last call.
  std::vector<std::string> TakeHashes() {
    // Empties the list as it reads it, so each expectation covers just the requests made since the
    // previous call.
    std::lock_guard lock(mu_);
    return std::exchange(hashes_, {});
  }

  // An empty result means the answer carried no such header.
  static std::string RetryAfter(const web::Context& c) {
    for (const auto& [name, value] : c.Headers()) {
      if (name == "Retry-After") return value;
    }
    return "";
  }

  void AddUser(const std::string& name, std::optional<std::string> hash) {
    ASSERT_TRUE(db_->Users().Save(models::User{.ID = name, .Name = name, .Hash = std::move(hash)}));
  }

  // The wall clock of the service, used for session expiry; the throttle has steady_ instead, so
  // the two can be moved apart.
  chrono::Time now_{1'700'000'000, 0};
  std::atomic<std::chrono::nanoseconds> steady_{1000h};
  // Guards hashes_ and hold_, which the bcrypt threads and the test both use.
  std::mutex mu_;
  std::vector<std::string> hashes_;
  std::latch* hold_ = nullptr;  // when set, each bcrypt run waits for it; guarded by mu_
  std::shared_ptr<testing::FakeDatabase> db_;
  // Declared after the clocks, mutex and list that its callbacks reach through this, so the
  // fixture's reference is dropped while they still exist.
  std::shared_ptr<AuthService> auth_;
  web::Router router_;
};

TEST_F(LoginRequestTest, EveryFailingLoginCostsOneBcryptAtTheStoredCost) {
  AddUser("five", std::string(kCost5Hash));
  AddUser("nohash", std::nullopt);
  // Seven characters of prefix and 53 more give the full bcrypt length of 60, so the cost of 99 is
  // what makes this hash unusable.
  AddUser("mangled", "$2a$99$" + std::string(53, 'x'));
  struct Case {
    std::string what, name, password;
    int status;
    std::string hash;
  } cases[] = {
      {"unknown name", "nobody", "secret1", 403, "bcrypt cost 10 (login)"},
      {"wrong password", "five", "secret2", 403, "bcrypt cost 5 (login)"},
      {"NUL in the password", "five", std::string("secret1\0x", 9), 403, "bcrypt cost 5 (login)"},
      {"NUL after the 72nd byte", "five", std::string(80, 'a') + '\0', 403, "bcrypt cost 5 (login)"},
      {"no stored hash", "nohash", "secret1", 403, "bcrypt cost 10 (login)"},
      {"unusable stored hash", "mangled", "secret1", 403, "bcrypt cost 10 (login)"},
      {"right password", "five", "secret1", 200, "bcrypt cost 5 (login)"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    // Different client addresses: the throttle stays out of the way.
    web::Context c = Post("/login", Credentials(tc.name, tc.password), "10.1.0." + std::to_string(&tc - cases));
    EXPECT_EQ(c.Status(), tc.status) << c.Body();
    // Pins both the number of runs and their cost, and clears the list for the next case.
    EXPECT_THAT(TakeHashes(), ElementsAre(tc.hash));
  }
  // A user record that cannot be read takes the unknown name's path.
  db_->FailNext("Users.FindID", "undecodable record");
  // The password is right, yet the answer is the ordinary 403 and not a server error. This address
  // has no earlier failures, so the throttle does not interfere.
  EXPECT_EQ(Post("/login", Credentials("five", "secret1")).Status(), 403);
  EXPECT_THAT(TakeHashes(), ElementsAre("bcrypt cost 10 (login)"));
}

TEST_F(LoginRequestTest, RegistrationAnswersOnceHashedAndRefusesANulBeforeHashing) {
  web::Context c = Post("/register", Credentials("ann", "secret1"));
  EXPECT_EQ(c.Body(), R"({"user":{"id":"ann","name":"ann"}})");
  EXPECT_THAT(TakeHashes(), ElementsAre("bcrypt cost 10 (register)"));
  EXPECT_TRUE(db_->Users().FindID("ann")->CheckPassword("secret1"));

  web::Context nul = Post("/register", Credentials("bob", std::string("secret1\0", 8)));
  EXPECT_EQ(nul.Body(), R"({"error":{"code":400,"text":"Password must not contain a NUL byte"}})");
  web::Context taken = Post("/register", Credentials("ann", "secret2"));
  EXPECT_EQ(taken.Status(), 409);
  EXPECT_THAT(TakeHashes(), IsEmpty());

  web::Context login = Post("/login", Credentials("ann", "secret1"));
  EXPECT_EQ(login.Status(), 200);
  EXPECT_EQ(login.Headers().size(), 1u);  // the session cookie
}

TEST_F(LoginRequestTest, RepeatedFailuresAreAnswered429WithRetryAfterAndASuccessClears) {
  ASSERT_TRUE(auth_->Register("ann", "secret1"));
  TakeHashes();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Post("/login", Credentials("ann", "wrong-pw")).Status(), 403) << i;
  EXPECT_EQ(TakeHashes().size(), 10u);

  web::Context refused = Post("/login", Credentials("ann", "secret1"));
  EXPECT_EQ(refused.Status(), 429);
  EXPECT_EQ(refused.Body(), R"({"error":{"code":429,"text":"Too many failed logins, try again later"}})");
  EXPECT_EQ(RetryAfter(refused), "1");
  EXPECT_THAT(TakeHashes(), IsEmpty());  // answered at once
  // The same name from another address, and another name from this one, are not held up.
  EXPECT_EQ(Post("/login", Credentials("ann", "secret1"), "10.0.0.2").Status(), 200);
  EXPECT_EQ(Post("/login", Credentials("bob", "secret1")).Status(), 403);

  steady_ = steady_.load() + 1s;
  EXPECT_EQ(Post("/login", Credentials("ann", "wrong-pw")).Status(), 403);
  EXPECT_EQ(RetryAfter(Post("/login", Credentials("ann", "secret1"))), "2");
  steady_ = steady_.load() + 2s;
  EXPECT_EQ(Post("/login", Credentials("ann", "secret1")).Status(), 200);
  EXPECT_EQ(Post("/login", Credentials("ann", "wrong-pw")).Status(), 403);  // cleared: no wait
  EXPECT_EQ(Post("/login", Credentials("ann", "wrong-pw")).Status(), 403);
}

// One thread and one place in the queue: the first login runs, the second waits, and a third finds
// no room.
class FullQueueTest : public LoginRequestTest {
 protected:
  FullQueueTest() : LoginRequestTest(AuthOptions{.hash_threads = 1, .hash_queue = 1}) {}
};

TEST_F(FullQueueTest, LoginsAndRegistrationsBeyondAFullQueueAre503AtOnce) {
  ASSERT_TRUE(auth_->Register("ann", "secret1"));
  TakeHashes();
  std::latch release(1);
  {
    std::lock_guard lock(mu_);
    hold_ = &release;
  }
  web::Context running = Start("/login", Credentials("ann", "secret1"));
  while (TakeHashes().empty()) std::this_thread::sleep_for(1ms);  // the one thread is busy now
  web::Context waiting = Start("/login", Credentials("ann", "secret1"));
  EXPECT_TRUE(running.Deferred() && waiting.Deferred());

  for (const auto& [path, body] : {std::pair{"/login", Credentials("ann", "secret1")},
                                   std::pair{"/register", Credentials("bob", "secret1")}}) {
    SCOPED_TRACE(path);
    web::Context refused = Post(path, body);
    EXPECT_EQ(refused.Status(), 503);
    EXPECT_EQ(refused.Body(), R"({"error":{"code":503,"text":"Too many logins at once, try again shortly"}})");
    EXPECT_EQ(RetryAfter(refused), "1");
  }
  release.count_down();
  web::FinishDeferred(running);
  web::FinishDeferred(waiting);
  EXPECT_EQ(running.Status(), 200);
  EXPECT_EQ(waiting.Status(), 200);
  // Refusals for a full queue count as no attempt: nothing is throttled.
  EXPECT_EQ(Post("/login", Credentials("ann", "secret1")).Status(), 200);
}

TEST(LoginCheck, PlansTheCheckOfEveryPath) {
  const std::string dummy = MakeDummyHash();
  // This is the cost that the failing logins above report when the user has no usable hash.
  EXPECT_EQ(CheckableCost(dummy), 10);
  const models::User five{.ID = "u", .Name = "u", .Hash = std::string(kCost5Hash)};
  EXPECT_TRUE(PlanLoginCheck(&five, "secret1", dummy).Run());
  EXPECT_FALSE(PlanLoginCheck(&five, "secret2", dummy).Run());
  // The password before a NUL matches, and still the login fails.
  LoginCheck nul = PlanLoginCheck(&five, std::string("secret1\0", 8), dummy);
  // The plan keeps the user's own hash for a password with a NUL, so the check costs the same as
  // for a plain wrong password.
  EXPECT_EQ(nul.hash, kCost5Hash);
  EXPECT_FALSE(nul.Run());
  // A null user stands for an unknown name: the dummy hash is checked and the login fails.
  LoginCheck unknown = PlanLoginCheck(nullptr, "tidewren-dh", dummy);
  EXPECT_EQ(unknown.hash, dummy);
  EXPECT_FALSE(unknown.Run());

  // A case without a cost is a hash that cannot be checked. Costs run from 4 to 31, so 03 and 32
  // fall outside; the others have a character outside the bcrypt alphabet, 59 characters instead
  // of 60, a foreign prefix at the right length, or nothing at all.
  struct Case {
    std::string hash;
    std::optional<int> cost;
  } costs[] = {
      {std::string(kCost5Hash), 5},
      {"$2y$31$" + std::string(53, 'a'), 31},
      {"$2a$03$" + std::string(53, 'a'), std::nullopt},
      {"$2a$32$" + std::string(53, 'a'), std::nullopt},
      {"$2a$10$" + std::string(52, 'a') + "!", std::nullopt},
      {"$2a$10$" + std::string(52, 'a'), std::nullopt},
      {"$1$10$" + std::string(54, 'a'), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& tc : costs) EXPECT_EQ(CheckableCost(tc.hash), tc.cost) << tc.hash;
}

// ---- sweeping ----

TEST(SessionSweep, OneSweepRemovesEveryDeadSessionStepByStep) {
  auto db = std::make_shared<testing::FakeDatabase>();
  const chrono::Time now(1'700'000'000, 0);
  for (int i = 0; i < 25; ++i) {
    const chrono::Time expires = i % 5 == 0 ? now.AddSeconds(60) : now.AddSeconds(-60);
    ASSERT_TRUE(db->UserSessions().Save({"S" + std::to_string(100 + i), "u1", expires}));
  }
  db->ResetCalls();
  auto removed = SessionSweeper::SweepOnce(*db, [&] { return now; }, 4);
  ASSERT_TRUE(removed) << removed.error().Text();
  EXPECT_EQ(*removed, 20u);
  EXPECT_EQ(db->Calls("UserSessions.RemoveExpired"), 7);  // 25 sessions, 4 a step
  EXPECT_EQ(db->UserSessions().ListUser({"u1", "u1", std::nullopt})->size(), 5u);

  db->FailNext("UserSessions.RemoveExpired", "disk full");
  auto failed = SessionSweeper::SweepOnce(*db, [&] { return now; }, 4);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "disk full");

  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(SessionSweeper::SweepOnce(*db, [&] { return now; }, 4, stop.get_token()), 0u);
}

TEST(SessionSweep, TheServiceSweepsInTheBackgroundAndStopsAtOnceWhenDestroyed) {
  auto db = std::make_shared<testing::FakeDatabase>();
  const chrono::Time now(1'700'000'000, 0);
  ASSERT_TRUE(db->UserSessions().Save({"Sdead", "u1", now.AddSeconds(-1)}));
  ASSERT_TRUE(db->UserSessions().Save({"Slive", "u1", now.AddSeconds(1)}));
  auto auth = NewAuthService(db, [&] { return now; }, AuthOptions{.sweep = {.first = 1ms, .every = 1h, .batch = 8}});
  const auto deadline = std::chrono::steady_clock::now() + 10s;  // liveness only
  while (db->UserSessions().FindID("Sdead") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(db->UserSessions().FindID("Sdead"));
  EXPECT_TRUE(db->UserSessions().FindID("Slive"));

  // Destroyed while its thread waits an hour for the next sweep: it ends now.
  const auto before = std::chrono::steady_clock::now();
  auth.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

}  // namespace
}  // namespace tidewren::services
