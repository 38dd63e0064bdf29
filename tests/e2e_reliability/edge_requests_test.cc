// What the edge refuses before serving: unsound framing (and never the bytes after it as a
// request of their own), browsers' cross-site writes, bodies over their route's limit or over
// the process's budget; and log lines that request data cannot forge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_reliability/edge_support.h"

namespace tidewren::e2e {
namespace {

using namespace std::chrono_literals;

// A request that must never be served: it comes after a refused one in the same bytes.
constexpr std::string_view kSmuggled = "GET /api/user/ HTTP/1.1\r\nHost: x\r\n\r\n";

// The first answer on a fresh connection to `bytes`, and, when it closes the connection,
// everything after it until the close.
struct Exchange {
  Response answer;
  std::string after;
  bool closed = false;
};

Exchange Send(const Server& server, const std::string& bytes) {
  Exchange out;
  auto c = server.Connect();
  if (!c || !c->SendRaw(bytes)) return out;
  out.answer = Unwrap(c->ReadResponse());
  if (out.answer.Header("Connection") != "close") return out;
  auto rest = c->ReadUntilClose();
  out.closed = rest.has_value();
  out.after = rest.value_or("");
  return out;
}

TEST(EdgeFraming, OnlyChunkedAloneIsAcceptedAndNothingAfterARefusalIsServed) {
  Server server;
  ASSERT_TRUE(server.Start());
  const std::string post = "POST /api/user/login HTTP/1.1\r\nHost: x\r\n";
  const std::string chunked_body = "5\r\n{\"a\":\r\n2\r\n1}\r\n0\r\n\r\n";
  const struct {
    std::string name;
    std::string headers;
    int status;
  } cases[] = {
      {"gzip", "Transfer-Encoding: gzip\r\n", 501},
      {"xchunked", "Transfer-Encoding: xchunked\r\n", 501},
      {"identity", "Transfer-Encoding: identity\r\n", 501},
      {"gzip before chunked", "Transfer-Encoding: gzip, chunked\r\n", 501},
      {"gzip field, then a chunked field", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 501},
      {"final coding not chunked", "Transfer-Encoding: chunked, identity\r\n", 400},
      {"chunked twice", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", 400},
      {"empty value", "Transfer-Encoding: \r\n", 400},
      {"with Content-Length after", "Transfer-Encoding: chunked\r\nContent-Length: 22\r\n", 400},
      {"with Content-Length before", "Content-Length: 22\r\nTransfer-Encoding: chunked\r\n", 400},
      {"unknown coding with Content-Length", "Content-Length: 22\r\nTransfer-Encoding: gzip\r\n", 400},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Exchange e = Send(server, post + tc.headers + "\r\n" + chunked_body + std::string(kSmuggled));
    EXPECT_EQ(e.answer.status, tc.status) << e.answer.body;
    EXPECT_EQ(e.answer.Header("Connection"), "close");
    EXPECT_TRUE(e.closed);
    EXPECT_EQ(e.after, "") << "bytes after a refused request were served";
  }
  // HTTP/1.0 has no chunked framing.
  Exchange old = Send(server, "POST /api/user/login HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_body);
  EXPECT_EQ(old.answer.status, 400);

  // The sound forms: chunked alone (any letter case), and Content-Length; the next request is
  // served in turn.
  for (const std::string& framing : {"Transfer-Encoding: chunked\r\n\r\n" + chunked_body,
                                     "Transfer-Encoding: CHUNKED\r\n\r\n" + chunked_body,
                                     std::string("Content-Length: 7\r\n\r\n{\"a\":1}")}) {
    SCOPED_TRACE(framing);
    auto c = server.Connect();
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->SendRaw(post + framing + std::string(kSmuggled)));
    EXPECT_EQ(Unwrap(c->ReadResponse()).status, 403);  // the login's own answer: no such user
    EXPECT_EQ(Unwrap(c->ReadResponse()).status, 200);
  }
}

constexpr const char* kCrossSiteBody = R"({"error":{"code":403,"text":"Cross-site request refused"}})";

// A logged-in user's request head with `extra` headers and a Content-Length of `length`.
std::string Head(const std::string& method, const std::string& target, const std::string& cookie,
                 const std::string& extra, std::size_t length, const std::string& host = "api.example:8080") {
  return method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + cookie + extra +
         "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

class EdgeCrossSite : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    const std::string login = json{{"username", "ann"}, {"password", "secret12"}}.dump();
    ASSERT_EQ(Unwrap(server_.Request("POST", "/api/user/register", login)).status, 200);
    jar_.Update(Unwrap(server_.Request("POST", "/api/user/login", login)));
    cookie_ = "Cookie: tidewren_sessid=" + jar_.Session() + "\r\n";
  }

  Server server_;
  CookieJar jar_;
  std::string cookie_;
};

TEST_F(EdgeCrossSite, BrowsersWritesFromAnotherSiteAreRefusedUnread) {
  const std::string body = json{{"name", "Run"}}.dump();
  const struct {
    std::string name;
    std::string method;
    std::string headers;
  } refused[] = {
      {"Sec-Fetch-Site cross-site", "POST", "Sec-Fetch-Site: cross-site\r\n"},
      {"cross-site PATCH", "PATCH", "Sec-Fetch-Site: cross-site\r\n"},
      {"cross-site DELETE", "DELETE", "Sec-Fetch-Site: cross-site\r\n"},
      {"foreign Origin", "POST", "Origin: https://evil.example\r\n"},
      {"Origin on another port", "POST", "Origin: http://api.example:8081\r\n"},
      {"Origin null from a form", "POST", "Origin: null\r\n"},
      {"Sec-Fetch-Site wins over a matching Origin", "POST",
       "Sec-Fetch-Site: cross-site\r\nOrigin: http://api.example:8080\r\n"},
  };
  for (const auto& tc : refused) {
    SCOPED_TRACE(tc.name);
    const std::string target = tc.method == "POST" ? "/api/activity/" : "/api/activity/x";
    // Only the head is sent: the answer must come without the body being read.
    auto c = server_.Connect();
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->SendRaw(Head(tc.method, target, cookie_, tc.headers, body.size())));
    Response r = Unwrap(c->ReadResponse());
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, kCrossSiteBody);
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.Header("Connection"), "close");
  }
  EXPECT_EQ(Parse(Unwrap(server_.Request("GET", "/api/activity/", "", jar_.With()))), json::object());

  const struct {
    std::string name;
    std::string headers;
  } served[] = {
      {"a program's request", ""},
      {"same-origin", "Sec-Fetch-Site: same-origin\r\nOrigin: https://evil.example\r\n"},
      {"same-site", "Sec-Fetch-Site: same-site\r\n"},
      {"none", "Sec-Fetch-Site: none\r\n"},
      {"matching Origin", "Origin: http://api.example:8080\r\n"},
      {"matching Origin, other letter case", "Origin: HTTP://API.example:8080\r\n"},
  };
  for (const auto& tc : served) {
    SCOPED_TRACE(tc.name);
    Exchange e = Send(server_, Head("POST", "/api/activity/", cookie_, tc.headers + "Connection: close\r\n", body.size()) + body);
    EXPECT_EQ(e.answer.status, 200) << e.answer.body;
  }
  // Reads are never refused.
  Exchange read = Send(server_, "GET /api/activity/ HTTP/1.1\r\nHost: x\r\n" + cookie_ +
                                    "Sec-Fetch-Site: cross-site\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(read.answer.status, 200);
  EXPECT_EQ(Parse(read.answer)["activities"].size(), std::size(served));
}

TEST(EdgeCrossSiteProxy, ForwardedHostCountsOnlyFromATrustedProxy) {
  const std::string forwarded =
      "X-Forwarded-Host: public.example\r\nX-Forwarded-For: 198.51.100.7\r\nOrigin: https://public.example\r\n";
  const std::string login = json{{"username", "nobody"}, {"password", "secret12"}}.dump();
  const std::string request = Head("POST", "/api/user/login", "", forwarded + "Connection: close\r\n", login.size(),
                                   "127.0.0.1:9000") +
                              login;
  // Behind a proxy that rewrites Host, a same-origin browser request passes (to the login's own
  // refusal of an unknown user)...
  Server behind(ServerOptions{.extra_yaml = "  trusted_proxies: [\"127.0.0.0/8\", \"::1\"]\n"});
  ASSERT_TRUE(behind.Start());
  EXPECT_EQ(Send(behind, request).answer.body, R"({"error":{"code":403,"text":"Login Failed"}})");
  // ...and from an untrusted peer the header is not believed.
  Server direct;
  ASSERT_TRUE(direct.Start());
  EXPECT_EQ(Send(direct, request).answer.body, kCrossSiteBody);
}

constexpr const char* kTooLarge = R"({"error":{"code":413,"text":"Request body too large"}})";
constexpr const char* kBusy = R"({"error":{"code":503,"text":"Too many request bodies in flight"}})";

TEST(EdgeBodies, UserRoutesTakeSmallBodiesDecidedBeforeReading) {
  Server server(ServerOptions{.extra_yaml = "  max_user_body_bytes: 1000\n"});
  ASSERT_TRUE(server.Start());
  for (const char* route : {"/api/user/register", "/api/user/login", "/api/user/logout", "/api/user/login/"}) {
    SCOPED_TRACE(route);
    // Announced: refused from the head alone.
    auto c = server.Connect();
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->SendRaw(Head("POST", route, "", "", 1001)));
    Response r = Unwrap(c->ReadResponse());
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.body, kTooLarge);
    EXPECT_EQ(r.Header("Connection"), "close");
    // Chunked: refused while reading, once past the limit.
    Exchange chunked = Send(server, "POST " + std::string(route) + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                        "258\r\n" + std::string(600, ' ') + "\r\n258\r\n" + std::string(600, ' ') +
                                        "\r\n0\r\n\r\n");
    EXPECT_EQ(chunked.answer.status, 413);
    EXPECT_EQ(chunked.answer.body, kTooLarge);
  }
  // At the limit a body is read as usual; other routes keep the server-wide limit.
  const std::string padded = json{{"username", "ann"}, {"password", "secret12"}}.dump();
  Exchange at_limit = Send(server, Head("POST", "/api/user/register", "", "", 1000) + padded + std::string(1000 - padded.size(), ' '));
  EXPECT_EQ(at_limit.answer.status, 200) << at_limit.answer.body;
  Exchange other = Send(server, Head("POST", "/api/activity/", "", "", 5000) + std::string(5000, ' '));
  EXPECT_EQ(other.answer.status, 401);
}

TEST(EdgeBodies, BodiesInFlightShareOneBudget) {
  // One address may hold the whole budget here; an eighth of it (12,500) is the logins' reserve.
  Server server(ServerOptions{.extra_yaml = "  body_budget_bytes: 100000\n  body_budget_per_address: 100000\n"});
  ASSERT_TRUE(server.Start());
  const std::string login = json{{"username", "ann"}, {"password", "secret12"}}.dump();
  ASSERT_EQ(Unwrap(server.Request("POST", "/api/user/register", login)).status, 200);
  CookieJar jar;
  jar.Update(Unwrap(server.Request("POST", "/api/user/login", login)));
  const std::string cookie = "Cookie: tidewren_sessid=" + jar.Session() + "\r\n";
  // A body of `n` spaces to the activities: 400 once read (not JSON).
  auto write = [&](std::size_t n) { return Head("POST", "/api/activity/", cookie, "", n) + std::string(n, ' '); };

  // One client holds 80,000 bytes of budget with a body it sends only in part.
  auto holder = server.Connect();
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->SendRaw(Head("POST", "/api/activity/", cookie, "", 80000) + std::string(1000, ' ')));
  std::this_thread::sleep_for(200ms);

  // Announced bodies that would pass the budget are refused unread, with a time to come back.
  auto c = server.Connect();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->SendRaw(Head("POST", "/api/activity/", cookie, "", 30000)));
  Response r = Unwrap(c->ReadResponse());
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, kBusy);
  EXPECT_EQ(r.Header("Retry-After"), "1");
  EXPECT_EQ(r.Header("Connection"), "close");
  // A chunked one, once it grows past what is left.
  Exchange chunked = Send(server, "POST /api/activity/ HTTP/1.1\r\nHost: x\r\n" + cookie +
                                      "Transfer-Encoding: chunked\r\n\r\n" + std::string("61a8\r\n") +
                                      std::string(25000, ' ') + "\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.answer.status, 503);
  // What fits is served.
  EXPECT_EQ(Send(server, write(7000)).answer.status, 400);

  // Once the holder's request is done, its bytes are back.
  ASSERT_TRUE(holder->SendRaw(std::string(79000, ' ')));
  EXPECT_EQ(Unwrap(holder->ReadResponse()).status, 400);
  holder->Close();
  EXPECT_TRUE(edge::WaitFor([&] { return Send(server, write(87000)).answer.status == 400; }, 5s));
}

TEST(EdgeLogLines, RequestDataCannotForgeALine) {
  Server server(ServerOptions{.debug = true});
  ASSERT_TRUE(server.Start());
  Response r = Unwrap(server.Request("GET", "/api/activity/x%0A[FORGED]%20line%0A/"));
  EXPECT_EQ(r.status, 301);
  Response escape = Unwrap(server.Request("GET", "/api/period/a%1b%5b31m%0d%7f%5c/"));
  EXPECT_EQ(escape.status, 301);
  ASSERT_TRUE(edge::WaitFor([&] { return server.Stderr().find("a\\x1b[31m") != std::string::npos; }, 5s))
      << server.Stderr();
  const std::string log = server.Stderr();
  EXPECT_NE(log.find("redirecting request 301: /api/activity/x\\n[FORGED] line\\n/ --> "), std::string::npos) << log;
  EXPECT_NE(log.find("/api/period/a\\x1b[31m\\r\\x7f\\\\/ --> "), std::string::npos) << log;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_FALSE(line.starts_with("[FORGED]")) << line;
    EXPECT_EQ(line.find_first_of("\r\x1b\x7f"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace tidewren::e2e
