#include <gtest/gtest.h>

#include "web/web.h"

namespace tidewren::web {
namespace {

TEST(CookieString, Table) {
  struct Case {
    Cookie cookie;
    const char* want;
  } cases[] = {
      {{"tidewren_sessid", "abc123", "/", 1209600, true, ""},
       "tidewren_sessid=abc123; Path=/; Max-Age=1209600; HttpOnly"},
      {{"tidewren_sessid", "abc123", "/", 1209600, true, "Lax"},
       "tidewren_sessid=abc123; Path=/; Max-Age=1209600; HttpOnly; SameSite=Lax"},
      {{"tidewren_sessid", "", "/", 0, true, ""}, "tidewren_sessid=; Path=/; HttpOnly"},
      {{"n", "v", "", -1, false, ""}, "n=v; Max-Age=0"},
      {{"n", "a b;c,\"d\"\xc3\xa9~-._", "", 0, false, "Strict"}, "n=a+b%3Bc%2C%22d%22%C3%A9~-._; SameSite=Strict"},
      {{"n", "v", "/x;\r\nSet-Cookie: y", 0, false, ""}, "n=v; Path=/xSet-Cookie: y"},
      {{"tidewren_sessid", "abc", "/", 60, true, "Lax", true},
       "tidewren_sessid=abc; Path=/; Max-Age=60; HttpOnly; Secure; SameSite=Lax"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.cookie.String(), c.want);
}

Request WithHeaders(std::vector<std::pair<std::string, std::string>> headers) {
  Request r;
  r.headers = std::move(headers);
  return r;
}

TEST(RequestCookie, Table) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    // nullopt means no such cookie, and "" means it is there but empty or badly escaped, as with
    // s=%zz. A bare "s" without an equals sign counts as absent.
    std::optional<std::string> want;
  } cases[] = {
      {{}, std::nullopt},
      {{{"Cookie", "other=1"}}, std::nullopt},
      {{{"Cookie", "s=abc"}}, "abc"},
      {{{"cookie", " a=1 ;  s=abc ; b=2"}}, "abc"},
      {{{"Cookie", "s=first; s=second"}}, "first"},
      {{{"Cookie", "a=1"}, {"Cookie", "s=from-second-header"}}, "from-second-header"},
      {{{"Cookie", "s=a+b%21"}}, "a b!"},
      {{{"Cookie", "s=%zz"}}, ""},
      {{{"Cookie", "s=%4"}}, ""},
      {{{"Cookie", "s="}}, ""},
      {{{"Cookie", "s=\"quoted\""}}, "quoted"},
      {{{"Cookie", "ss=1; xs=2; s"}}, std::nullopt},
      {{{"Set-Cookie", "s=abc"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The name must match in full, so ss and xs are passed over.
    EXPECT_EQ(WithHeaders(c.headers).Cookie("s"), c.want)
        << (c.headers.empty() ? std::string("(none)") : c.headers.back().second);
  }
}

TEST(RequestHeader, FirstMatchIgnoringCase) {
  Request r = WithHeaders({{"X-Forwarded-Prefix", "/one"}, {"x-forwarded-prefix", "/two"}, {"Host", "h"}});
  EXPECT_EQ(r.Header("x-FORWARDED-prefix"), "/one");
  EXPECT_EQ(r.Header("host"), "h");
  EXPECT_EQ(r.Header("Missing"), "");
}

TEST(ContextAnswer, SetCookieKeepsEarlierHeaders) {
  Context c(Request{});
  c.SetCookie({"a", "1", "/", 0, false, ""});
  c.SetCookie({"a", "", "/", 0, true, ""});
  c.JSON(200, "{}");
  // The second cookie of the same name is added rather than replacing the first, and JSON leaves
  // both in place.
  ASSERT_EQ(c.Headers().size(), 2u);
  EXPECT_EQ(c.Headers()[0], (std::pair<std::string, std::string>{"Set-Cookie", "a=1; Path=/"}));
  EXPECT_EQ(c.Headers()[1].second, "a=; Path=/; HttpOnly");
  EXPECT_EQ(c.ContentType(), "application/json; charset=utf-8");
}

}  // namespace
}  // namespace tidewren::web
