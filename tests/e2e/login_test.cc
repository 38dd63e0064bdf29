// Logins under load against the running binary: a full bcrypt queue, repeated failures, the
// cost of every failing login, and a login storm beside other requests.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/harness.h"

namespace tidewren::e2e {
namespace {

using namespace std::chrono_literals;

std::string Credentials(const std::string& name, const std::string& password) {
  return nlohmann::json{{"username", name}, {"password", password}}.dump();
}

std::string RawLogin(const std::string& body) {
  return "POST /api/user/login HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

// How many bcrypt runs the server has written down so far (users.debug).
std::size_t HashRuns(const Server& server) {
  const std::string err = server.Stderr();
  std::size_t n = 0;
  for (std::size_t at = 0; (at = err.find("[AUTH-debug] bcrypt cost ", at)) != std::string::npos; ++at) ++n;
  return n;
}

// The logins waiting for a bcrypt thread, from the metrics listener; -1 when unreadable.
int BcryptQueueDepth(const Server& server) {
  auto c = Connection::Open(server.MetricsPort());
  if (!c || !c->SendRaw("GET /metrics HTTP/1.1\r\nHost: t\r\n\r\n")) return -1;
  auto r = c->ReadResponse();  // not Request: the metrics listener is no part of the API recorded
  if (!r) return -1;
  constexpr std::string_view kSample = "\ntidewren_bcrypt_queue_depth ";
  const auto at = r->body.find(kSample);
  return at == std::string::npos ? -1 : std::atoi(r->body.c_str() + at + kSample.size());
}

std::unique_ptr<Server> Started(const std::string& users_yaml) {
  auto server = std::make_unique<Server>(ServerOptions{.extra_yaml = "users:\n" + users_yaml});
  auto started = server->Start();
  EXPECT_TRUE(started) << started.error();
  return started ? std::move(server) : nullptr;
}

Response Must(std::expected<Response, std::string> r) {
  EXPECT_TRUE(r) << r.error();
  return r ? *r : Response{};
}

TEST(Login, AFullBcryptQueueIsAnswered503AtOnceWithRetryAfter) {
  auto server = Started("  hash_threads: 1\n  hash_queue: 2\n");
  ASSERT_TRUE(server);
  ASSERT_EQ(Must(server->Request("POST", "/api/user/register", Credentials("ann", "secret1"))).status, 200);

  constexpr int kLogins = 24;
  std::vector<Connection> conns;
  for (int i = 0; i < kLogins; ++i) {
    auto c = server->Connect();
    ASSERT_TRUE(c) << c.error();
    conns.push_back(std::move(*c));
  }
  std::vector<Response> answers(kLogins);
  std::latch go(kLogins);
  std::vector<std::thread> threads;
  for (int i = 0; i < kLogins; ++i) {
    threads.emplace_back([&, i] {
      go.arrive_and_wait();
      answers[i] = Must(conns[i].Request("POST", "/api/user/login", Credentials("ann", "secret1")));
    });
  }
  for (auto& t : threads) t.join();

  int ok = 0, busy = 0;
  for (const Response& r : answers) {
    if (r.status == 200) ++ok;
    if (r.status != 503) continue;
    ++busy;
    EXPECT_EQ(r.Header("Retry-After"), "1");
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.body, R"({"error":{"code":503,"text":"Too many logins at once, try again shortly"}})");
  }
  EXPECT_GE(ok, 1);
  EXPECT_GE(busy, 1);  // one bcrypt thread and two places: two dozen at once cannot all fit
  EXPECT_EQ(ok + busy, kLogins);
  // Once the storm is over, logins go through again.
  EXPECT_EQ(Must(server->Request("POST", "/api/user/login", Credentials("ann", "secret1"))).status, 200);
}

TEST(Login, RepeatedFailuresAreAnswered429WithRetryAfter) {
  auto server = Started("  login_failures_per_address: 14\n");
  ASSERT_TRUE(server);
  ASSERT_EQ(Must(server->Request("POST", "/api/user/register", Credentials("ann", "secret1"))).status, 200);
  auto conn = server->Connect();
  ASSERT_TRUE(conn);
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(Must(conn->Request("POST", "/api/user/login", Credentials("ann", "wrong-pw"))).status, 403) << i;
  }
  Response refused = Must(conn->Request("POST", "/api/user/login", Credentials("ann", "secret1")));
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.Header("Retry-After"), "1");
  EXPECT_EQ(refused.body, R"({"error":{"code":429,"text":"Too many failed logins, try again later"}})");

  // After the wait the right password gets in, and clears the pair.
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(Must(conn->Request("POST", "/api/user/login", Credentials("ann", "secret1"))).status, 200);
  EXPECT_EQ(Must(conn->Request("POST", "/api/user/login", Credentials("ann", "wrong-pw"))).status, 403);

  // The address as a whole: its 14th failure (over several names) holds up every name.
  for (const char* name : {"bob", "cid", "dan"}) {
    EXPECT_EQ(Must(conn->Request("POST", "/api/user/login", Credentials(name, "wrong-pw"))).status, 403) << name;
  }
  EXPECT_EQ(Must(conn->Request("POST", "/api/user/login", Credentials("eve", "wrong-pw"))).status, 429);
}

TEST(Login, WrongPasswordsOfTheAccountRoutesCountAsFailedLogins) {
  auto server = Started("  login_failures_per_address: 100\n");
  ASSERT_TRUE(server);
  ASSERT_EQ(Must(server->Request("POST", "/api/user/register", Credentials("ann", "secret1"))).status, 200);
  CookieJar jar;
  jar.Update(Must(server->Request("POST", "/api/user/login", Credentials("ann", "secret1"))));
  // Each route in turn: ten failures of the pair hold up the next check, of any route.
  struct Case {
    const char* method;
    const char* path;
  } routes[] = {{"POST", "/api/user/password"}, {"DELETE", "/api/user/"}};
  for (const Case& tc : routes) {
    SCOPED_TRACE(tc.path);
    const std::string wrong = R"({"password":"wrong-pw","newPassword":"secret2"})";
    for (int i = 0; i < 10; ++i) ASSERT_EQ(Must(server->Request(tc.method, tc.path, wrong, jar.With())).status, 403) << i;
    Response refused = Must(server->Request("POST", "/api/user/login", Credentials("ann", "secret1")));
    EXPECT_EQ(refused.status, 429);
    EXPECT_FALSE(refused.Header("Retry-After").empty());
    Response held = Must(server->Request(tc.method, tc.path, R"({"password":"secret1","newPassword":"secret1"})", jar.With()));
    EXPECT_EQ(held.status, 429);
    EXPECT_EQ(held.body, R"({"error":{"code":429,"text":"Too many failed logins, try again later"}})");
    // The wait over, a right password clears the pair.
    ASSERT_TRUE(WaitFor([&] {
      return Must(server->Request("POST", "/api/user/login", Credentials("ann", "secret1"))).status == 200;
    }, 30s, 100ms));
  }
}

TEST(Login, EveryFailingLoginCostsOneBcrypt) {
  auto server = Started("  debug: true\n");
  ASSERT_TRUE(server);
  ASSERT_EQ(Must(server->Request("POST", "/api/user/register", Credentials("ann", "secret1"))).status, 200);
  Response login = Must(server->Request("POST", "/api/user/login", Credentials("ann", "secret1")));
  CookieJar jar;
  jar.Update(login);
  struct Case {
    const char* what;
    std::string name, password;
    int status;
    std::string method = "POST", path = "/api/user/login";  // other routes: the password of ann's session
  } cases[] = {
      {"unknown name", "nobody", "secret1", 403},
      {"wrong password", "ann", "secret2", 403},
      {"NUL in the password", "ann", std::string("secret1\0", 8), 403},
      {"NUL in the password of an unknown name", "nobody", std::string("secret1\0", 8), 403},
      {"right password", "ann", "secret1", 200},
      {"wrong password of a password change", "ann", "secret2", 403, "POST", "/api/user/password"},
      {"wrong password of an account removal", "ann", "secret2", 403, "DELETE", "/api/user/"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    const std::size_t before = HashRuns(*server);
    const std::string body = nlohmann::json{{"username", tc.name}, {"password", tc.password}, {"newPassword", "secret9"}}.dump();
    EXPECT_EQ(Must(server->Request(tc.method, tc.path, body, jar.With())).status, tc.status);
    EXPECT_EQ(HashRuns(*server) - before, 1u);
  }
  EXPECT_NE(server->Stderr().find("[AUTH-debug] bcrypt cost 10 (login)"), std::string::npos);
}

TEST(Login, AStormOfSlowLoginsLeavesTheWorkersToOtherRequests) {
  // One bcrypt thread: 300 logins take some 15 s of hashing, far more workers than there are.
  auto server = Started("  debug: true\n  hash_threads: 1\n  hash_queue: 1000\nserver:\n" + std::string(kMetricsListenYaml));
  ASSERT_TRUE(server);
  ASSERT_EQ(Must(server->Request("POST", "/api/user/register", Credentials("ann", "secret1"))).status, 200);
  Response login = Must(server->Request("POST", "/api/user/login", Credentials("ann", "secret1")));
  ASSERT_EQ(login.status, 200);
  CookieJar jar;
  jar.Update(login);

  constexpr int kLogins = 300;
  std::vector<Connection> storm;
  for (int i = 0; i < kLogins; ++i) {
    auto c = server->Connect();
    ASSERT_TRUE(c) << c.error();
    ASSERT_TRUE(c->SendRaw(RawLogin(Credentials("nobody" + std::to_string(i), "secret1"))));
    storm.push_back(std::move(*c));
  }
  // Once the logins are read and many wait for bcrypt (enough to hold every worker).
  // (From one address at most users.login_failures_per_address, 100, wait at a time.)
  ASSERT_TRUE(WaitFor([&] { return BcryptQueueDepth(*server) >= 64; }, 10s, 20ms));

  // Served while the storm goes on: held workers would make them wait for most of it. (Their
  // latency during a storm is measured by bench/login-storm.sh.)
  Response wrote = Must(server->Request("POST", "/api/activity/", R"({"name":"run"})", jar.With()));
  Response read = Must(server->Request("GET", "/api/activity/", "", jar.With()));
  EXPECT_EQ(wrote.status, 200) << wrote.body;
  EXPECT_EQ(read.status, 200);
  EXPECT_LT(HashRuns(*server), static_cast<std::size_t>(kLogins)) << "the storm was over before the write";
}

}  // namespace
}  // namespace tidewren::e2e
