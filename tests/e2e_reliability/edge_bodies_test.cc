// Bodies cannot be held hostage: a route that needs a session refuses a request without one
// from its header (no "100 Continue", no body read); one client address holds at most its
// share of the body budget, and logins keep a reserve of their own; a body must keep a minimum
// average rate; a request with two Authorization headers is refused first of all.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e_reliability/edge_support.h"

namespace tidewren::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUnauthorized = R"({"error":{"code":401,"text":"Unauthorized"}})";
constexpr const char* kBusy = R"({"error":{"code":503,"text":"Too many request bodies in flight"}})";
constexpr const char* kTimeout = R"({"error":{"code":408,"text":"Request timeout"}})";
constexpr const char* kTwoAuthorizations = R"({"error":{"code":400,"text":"Only one Authorization header is allowed"}})";

std::string Head(const std::string& method, const std::string& target, const std::string& extra, std::size_t length) {
  return method + " " + target + " HTTP/1.1\r\nHost: x\r\n" + extra + "Content-Length: " + std::to_string(length) +
         "\r\n\r\n";
}

// A registered and logged-in user of `server`, reached from `source`: its cookie header line.
std::string LoggedIn(const Server& server, const std::string& name, const std::string& source = "") {
  const std::string login = json{{"username", name}, {"password", "secret12"}}.dump();
  auto request = [&](const std::string& path) {
    auto c = source.empty() ? server.Connect() : server.ConnectFrom(source);
    return c ? Unwrap(c->Request("POST", path, login)) : Response{};
  };
  request("/api/user/register");
  CookieJar jar;
  jar.Update(request("/api/user/login"));
  return "Cookie: tidewren_sessid=" + jar.Session() + "\r\n";
}

TEST(EdgeHeldBodies, WithoutASessionTheHeaderIsRefusedAndTheBodyNeverRead) {
  Server server;
  ASSERT_TRUE(server.Start());
  const std::string cookie = LoggedIn(server, "ann");
  const struct {
    std::string method, target, extra;
    int want;  // 0: "100 Continue", the body is awaited
  } cases[] = {
      {"POST", "/api/activity/", "", 401},
      {"PATCH", "/api/period/p1", "", 401},
      {"POST", "/api/user/tokens", "", 401},
      {"POST", "/api/user/import", "", 401},
      {"POST", "/api/activity/", "Cookie: tidewren_sessid=forged\r\n", 401},
      {"POST", "/api/activity/", "Authorization: Bearer twp_forged\r\n", 401},
      {"POST", "/api/user/import", "Authorization: Bearer twp_forged\r\n", 401},
      {"POST", "/api/activity/", cookie, 0},
      {"POST", "/api/user/import", cookie, 0},
      {"POST", "/api/user/login", "", 0},  // needs no session
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.method + " " + tc.target + " " + tc.extra);
    auto c = server.Connect();
    ASSERT_TRUE(c);
    // A large body announced (within the user routes' limit), never sent.
    ASSERT_TRUE(c->SendRaw(Head(tc.method, tc.target, tc.extra + "Expect: 100-continue\r\n", 60000)));
    Response r = Unwrap(c->ReadResponse());
    if (tc.want == 0) {
      EXPECT_EQ(r.status, 100);
      continue;
    }
    EXPECT_EQ(r.status, tc.want) << r.body;
    EXPECT_EQ(r.body, kUnauthorized);
    EXPECT_EQ(r.Header("Connection"), "close");
    auto rest = c->ReadUntilClose();
    ASSERT_TRUE(rest) << rest.error();
    EXPECT_EQ(*rest, "");
  }
  // Without the Expect header too: the answer comes with no body byte sent.
  auto c = server.Connect();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->SendRaw(Head("POST", "/api/activity/", "", 1 << 20)));
  EXPECT_EQ(Unwrap(c->ReadResponse()).status, 401);
  // With a session the write is served as before.
  Response ok = Unwrap(server.Request("POST", "/api/activity/", json{{"name", "run"}}.dump(),
                                      {{"Cookie", cookie.substr(8, cookie.size() - 10)}}));
  EXPECT_EQ(ok.status, 200) << ok.body;
}

// Trickling bodies from 127.0.0.1 against the logins and writes of 127.0.0.2.
class EdgeFairBudget : public ::testing::Test {
 protected:
  // 16 bodies of 64 KiB announced from 127.0.0.1 (writes with a session; with `logins`, every
  // other one a login), each sent one byte; gives how many were refused 503 at once.
  int Trickle(const Server& server, std::vector<Connection>& held, bool logins) {
    const std::string cookie = LoggedIn(server, "trickler");
    int refused = 0;
    for (int i = 0; i < 16; ++i) {
      auto c = server.Connect();
      EXPECT_TRUE(c);
      if (!c) continue;
      const bool write = !logins || i % 2 == 0;
      EXPECT_TRUE(c->SendRaw(Head("POST", write ? "/api/activity/" : "/api/user/login", write ? cookie : "", 64 << 10) + "{"));
      held.push_back(std::move(*c));
    }
    std::this_thread::sleep_for(300ms);  // the refusals are on their way
    for (Connection& c : held) {
      pollfd ready{c.Fd(), POLLIN, 0};
      if (::poll(&ready, 1, 50) != 1) continue;  // held: no answer
      Response r = Unwrap(c.ReadResponse());
      EXPECT_EQ(r.status, 503);
      EXPECT_EQ(r.body, kBusy);
      ++refused;
    }
    return refused;
  }

  // A login and a write from 127.0.0.2; gives their statuses.
  std::pair<int, int> Other(const Server& server, const std::string& name) {
    const std::string login = json{{"username", name}, {"password", "secret12"}}.dump();
    auto send = [&](const std::string& path, const std::string& body, const Headers& headers) {
      auto c = server.ConnectFrom("127.0.0.2");
      return c ? Unwrap(c->Request("POST", path, body, headers)) : Response{};
    };
    EXPECT_EQ(send("/api/user/register", login, {}).status, 200);
    Response logged = send("/api/user/login", login, {});
    CookieJar jar;
    jar.Update(logged);
    return {logged.status, send("/api/activity/", json{{"name", "run"}}.dump(), jar.With()).status};
  }
};

TEST_F(EdgeFairBudget, OneAddressHoldsOnlyItsShare) {
  // 1 MiB of budget: an eighth (two of the bodies) per address, an eighth kept for logins.
  Server server(ServerOptions{.max_body_bytes = 64 << 10, .extra_yaml = "  body_budget_bytes: 1048576\n"});
  ASSERT_TRUE(server.Start());
  std::vector<Connection> held;
  EXPECT_EQ(Trickle(server, held, true), 14);
  EXPECT_EQ(Other(server, "bob"), std::make_pair(200, 200));
}

TEST_F(EdgeFairBudget, LoginsKeepTheirReserve) {
  // One address may hold it all: the writes take what is not kept for logins, no more.
  Server server(ServerOptions{.max_body_bytes = 64 << 10,
                              .extra_yaml = "  body_budget_bytes: 1048576\n  body_budget_per_address: 1048576\n"});
  ASSERT_TRUE(server.Start());
  std::vector<Connection> held;
  EXPECT_EQ(Trickle(server, held, false), 2);  // 14 of 64 KiB fill the 896 KiB outside the reserve
  const auto [login, write] = Other(server, "bob");
  EXPECT_EQ(login, 200);
  EXPECT_EQ(write, 503);
}

TEST(EdgeBodyRate, ABodyBelowTheMinimumAverageRateIsTimedOut) {
  Server server(ServerOptions{.extra_yaml = "  timeouts:\n    body: 30s\n    body_min_rate: 1000\n"
                                            "    body_min_rate_after: 1s\n"});
  ASSERT_TRUE(server.Start());
  const std::string body = json{{"username", "nobody"}, {"password", std::string(1500, 'p')}}.dump();
  const struct {
    std::size_t piece;
    std::chrono::milliseconds pause;
    int want;
  } cases[] = {
      {10, 200ms, 408},   // 50 bytes a second, each piece well within the body limit
      {0, 0ms, 408},      // nothing after the header
      {400, 200ms, 403},  // 2000 bytes a second: read whole; the login's own answer
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.piece);
    auto c = server.Connect();
    ASSERT_TRUE(c);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(c->SendRaw(Head("POST", "/api/user/login", "", body.size())));
    std::thread sender([&, fd = ::dup(c->Fd())] {
      for (std::size_t at = 0; tc.piece > 0 && at < body.size(); at += tc.piece) {
        const std::string piece = body.substr(at, tc.piece);
        if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size())) break;
        std::this_thread::sleep_for(tc.pause);
      }
      ::close(fd);
    });
    Response r = Unwrap(c->ReadResponse());
    sender.join();
    EXPECT_EQ(r.status, tc.want) << r.body;
    if (tc.want != 408) continue;
    EXPECT_EQ(r.body, kTimeout);
    EXPECT_GE(edge::SecondsSince(start), 0.9);
    EXPECT_LT(edge::SecondsSince(start), 10);
  }
}

TEST(EdgeAuthorization, TwoAuthorizationHeadersAreRefused) {
  Server server;
  ASSERT_TRUE(server.Start());
  const std::string cookie = LoggedIn(server, "ann");
  const struct {
    std::string method, target, headers;
    int want;
  } cases[] = {
      {"GET", "/api/activity/", "Authorization: Basic YTpi\r\nAuthorization: Bearer twp_forged\r\n", 400},
      {"GET", "/api/activity/", "Authorization: Bearer twp_one\r\nauthorization: Bearer twp_two\r\n", 400},
      {"POST", "/api/activity/", "Authorization: Bearer twp_one\r\nAuthorization: Bearer twp_two\r\n", 400},
      {"GET", "/api/user/", "Authorization: Basic YTpi\r\nAuthorization: Bearer twp_forged\r\n", 400},
      {"GET", "/api/activity/", "Authorization: Basic YTpi\r\n", 200},  // not a token: the cookie counts
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.method + " " + tc.target + " " + tc.headers);
    auto c = server.Connect();
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->SendRaw(Head(tc.method, tc.target, cookie + tc.headers, tc.method == "POST" ? 2 : 0) +
                           (tc.method == "POST" ? "{}" : "")));
    Response r = Unwrap(c->ReadResponse());
    EXPECT_EQ(r.status, tc.want) << r.body;
    if (tc.want == 400) {
      EXPECT_EQ(r.body, kTwoAuthorizations);
      EXPECT_EQ(r.Header("Connection"), "close");
    }
  }
}

}  // namespace
}  // namespace tidewren::e2e
