// The answers every client meets outside the record routes: the trailing-slash redirects, the
// plain 404 of a request no route takes, the health routes, `{}` envelopes, and the refusals
// any route can give.
// Run with TIDEWREN_E2E_RECORD set, their shapes are also checked against docs/openapi.yaml.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "e2e_api/client.h"

namespace tidewren::e2e {
namespace {

using AnswersTest = SharedServerTest;

// Requests go to the one server the suite shares, and status, headers and body are compared with
// exact values. Those sent through server().Request carry only the headers given there, while
// those sent through a Client carry the session cookie of a user registered for that test. The
// server outlives the single test, so a test that needs an account without records registers a new
// one.
TEST_F(AnswersTest, PathsOneSlashOffARouteAreRedirected) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* location;
  };
  // GET is answered 301, POST and DELETE 307, which obliges a client to repeat the same method and
  // body. A query survives the move: /api/period/P1/?x=1 leads to /api/period/P1?x=1.
  for (const Case& k : {Case{"GET", "/api/activity", 301, "/api/activity/"},
                        Case{"POST", "/api/period", 307, "/api/period/"},
                        Case{"POST", "/api/user/login/", 307, "/api/user/login"},
                        Case{"GET", "/api/period/P1/?x=1", 301, "/api/period/P1?x=1"},
                        Case{"DELETE", "/api/user/tokens/T1/", 307, "/api/user/tokens/T1"},
                        Case{"GET", "/api/user", 301, "/api/user/"}}) {
    // No session is sent, so the redirect must come without a login.
    Response r = Unwrap(server().Request(k.method, k.path));
    EXPECT_EQ(r.status, k.status) << k.method << " " << k.path;
    EXPECT_EQ(r.Header("Location"), k.location) << k.method << " " << k.path;
  }
}

// An ID holding an encoded slash is decoded into two segments before matching: no route takes
// it, whatever a client that matched it to the operation of its ID expects.
TEST_F(AnswersTest, RequestsNoRouteTakesGetThePlainNotFound) {
  Client ann(server(), "answers");
  for (const auto& [method, path] :
       {std::pair{"PUT", "/api/activity/X"}, std::pair{"GET", "/api/nothing"}, std::pair{"GET", "/api/user/tokens/T1"},
        std::pair{"POST", "/api/activity/X"}, std::pair{"GET", "/api/activity/A1%2Fx"},
        std::pair{"PATCH", "/api/period/P1%2fx"}, std::pair{"DELETE", "/api/user/tokens/T1%2Fx"},
        std::pair{"DELETE", "/api/user/sessions/0123%2F4567"}}) {
    Response r = ann.Call(method, path);
    EXPECT_EQ(r.status, 404) << method << " " << path;
    EXPECT_EQ(r.body, "404 page not found") << method << " " << path;
    EXPECT_EQ(r.Header("Content-Type"), "text/plain") << method << " " << path;
  }
}

// GET and HEAD of the health routes, on and off (the shared server has them off); what they
// answer is checked against the description (HEAD: the headers only).
TEST_F(AnswersTest, HealthRoutesOnAndOff) {
  Server on({.extra_yaml = "  health: true\n"});
  ASSERT_TRUE(on.Start()) << on.Stderr();
  for (const char* method : {"GET", "HEAD"}) {
    for (const char* path : {"/healthz", "/readyz"}) {
      EXPECT_EQ(Unwrap(on.Request(method, path)).status, 200) << method << " " << path;
      Response off = Unwrap(server().Request(method, path));
      EXPECT_EQ(off.status, 404) << method << " " << path;
      EXPECT_EQ(off.body, std::string_view(method) == "GET" ? "404 page not found" : "") << method << " " << path;
    }
  }
}

TEST_F(AnswersTest, EmptyEnvelopesAreAnsweredAsAnEmptyObject) {
  // Without a session this route answers an empty object rather than a 401.
  EXPECT_EQ(Unwrap(server().Request("GET", "/api/user/")).body, "{}");
  Client ann(server(), "answers");
  // A new user owns nothing, and the list key is then left out instead of holding an empty array.
  EXPECT_EQ(ann.Call("GET", "/api/activity/").body, "{}");
  EXPECT_EQ(ann.Call("GET", "/api/period/").body, "{}");
  EXPECT_EQ(ann.Call("POST", "/api/user/logout").body, "{}");
}

TEST_F(AnswersTest, RefusalsOfAnyRoute) {
  Client ann(server(), "answers");
  const Headers bad_bearer{{"Authorization", "Bearer twp_" + std::string(43, 'x')}};
  // The same request without the header gets `{}`, so a bad token is refused and not treated as no
  // login.
  Response unknown_token = Unwrap(server().Request("GET", "/api/user/", "", bad_bearer));
  EXPECT_EQ(unknown_token.status, 401);
  EXPECT_EQ(unknown_token.Header("WWW-Authenticate"), "Bearer");

  Response cross_site = Unwrap(server().Request("POST", "/api/activity/", "{}", {{"Sec-Fetch-Site", "cross-site"}}));
  EXPECT_EQ(cross_site.status, 403);
  EXPECT_EQ(Parse(cross_site), ErrorBody(403, "Cross-site request refused"));

  // The body is not valid JSON either; 413 instead of 400 shows that the size decides.
  Response too_large = Unwrap(server().Request("POST", "/api/user/login", std::string(70000, ' ')));
  EXPECT_EQ(too_large.status, 413);

  Response empty = ann.Call("POST", "/api/activity/");
  EXPECT_EQ(Parse(empty), ErrorBody(400, "EOF"));

  Response missing = ann.Call("DELETE", "/api/period/nothing");
  EXPECT_EQ(Parse(missing), ErrorBody(404, "Period not found"));
}

TEST_F(AnswersTest, ATokenStandsInForTheSession) {
  Client ann(server(), "answers");
  json made = ann.Ok("POST", "/api/user/tokens", json{{"name", "script"}});
  const Headers bearer{{"Authorization", "Bearer " + made["secret"].get<std::string>()}};
  EXPECT_EQ(Unwrap(server().Request("POST", "/api/activity/", R"({"name":"Run"})", bearer)).status, 200);
  EXPECT_EQ(Unwrap(server().Request("GET", "/api/activity/", "", bearer)).status, 200);
  // The token is known but may not list tokens, hence 403 and not 401.
  Response refused = Unwrap(server().Request("GET", "/api/user/tokens", "", bearer));
  EXPECT_EQ(refused.status, 403);
}

}  // namespace
}  // namespace tidewren::e2e
