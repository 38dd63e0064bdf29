#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/web.h"

namespace tidewren::web {
namespace {

// The service's route table, with handlers that say which route ran and with what id.
class RouterTest : public ::testing::Test {
 protected:
  // The two resource groups get identical routes, and names such as "list-activity" are put
  // together from the loop variable, so one handler body can tell them apart. Each group's filters
  // are added before its routes.
  RouterTest() {
    RouterGroup& user = router_.Group("/api/user");
    user.Use(Recorder("user-filter"));
    user.GET("/", Answer("current"));
    user.POST("/register", Answer("register"));
    user.POST("/login", Answer("login"));
    user.POST("/logout", Answer("logout"));
    for (const char* name : {"activity", "period"}) {
      RouterGroup& g = router_.Group(std::string("/api/") + name);
      g.Use(Recorder(std::string(name) + "-filter"));
      // This filter is silent unless X-Deny has a non-empty value. An ordinary request therefore
      // logs just the group's first filter and its handler, while a denied one logs "deny" in the
      // handler's place.
      g.Use([this](Context& c) {
        if (!c.Req().Header("X-Deny").empty()) {
          log_.push_back("deny");
          c.JSON(401, R"({"error":{"code":401,"text":"Unauthorized"}})");
          c.Abort();
        }
      });
      g.GET("/", Answer(std::string("list-") + name));
      g.GET("/:id", Answer(std::string("get-") + name));
      g.POST("/", Answer(std::string("create-") + name));
      g.PATCH("/:id", Answer(std::string("patch-") + name));
      g.DELETE("/:id", Answer(std::string("delete-") + name));
    }
  }

  // `what` is captured by value because the closure is kept by the router long after this call has
  // returned.
  HandlerFunc Recorder(std::string what) {
    return [this, what](Context&) { log_.push_back(what); };
  }
  HandlerFunc Answer(std::string what) {
    // The body shows what the router handed over: GET /api/activity/a1 gives
    // "get-activity|a1|/api/activity/a1". A route without ":id" leaves the middle part empty, as
    // in "list-activity||/api/activity/".
    return [this, what](Context& c) {
      log_.push_back(what);
      c.JSON(200, what + "|" + std::string(c.Param("id")) + "|" + c.Req().path);
    };
  }

  // Sets the raw target and leaves `path` empty, so the path seen by handlers is what the router
  // derived from the target. The Context is returned so that the caller can inspect it afterwards.
  Context Serve(std::string method, std::string target,
                std::vector<std::pair<std::string, std::string>> headers = {}) {
    Request r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.headers = std::move(headers);
    Context c(std::move(r));
    router_.Serve(c);
    return c;
  }

  static std::string Location(const Context& c) {
    for (const auto& [k, v] : c.Headers()) {
      if (k == "Location") return v;
    }
    // An absent header reads as an empty string, which matches none of the expected locations.
    return "";
  }

  Router router_;
  // Grows over all requests of one test. A test that checks a second request clears it first.
  std::vector<std::string> log_;
};

// Cleaning drops doubled slashes and "." and lets "x/.." cancel out, but keeps the final slash. An
// encoded "%3F" ends up in the id as "?", so it does not start a query. A target in absolute form
// loses its scheme and host.
TEST_F(RouterTest, MatchesRoutesAfterDecodingAndCleaning) {
  struct Case {
    const char* method;
    const char* target;
    const char* body;  // route|id|path
  } cases[] = {
      {"GET", "/api/activity/", "list-activity||/api/activity/"},
      {"GET", "/api//activity/./x/../", "list-activity||/api/activity/"},
      {"POST", "/api/period/", "create-period||/api/period/"},
      {"GET", "/api/activity/a1", "get-activity|a1|/api/activity/a1"},
      {"GET", "/api/activity/a%20b%3Fc", "get-activity|a b?c|/api/activity/a b?c"},
      {"PATCH", "/api/period/p1?x=1", "patch-period|p1|/api/period/p1"},
      {"DELETE", "/api/period/p1", "delete-period|p1|/api/period/p1"},
      {"GET", "/api/user/", "current||/api/user/"},
      {"POST", "/api/user/login", "login||/api/user/login"},
      {"POST", "http://host.test/api/user/logout", "logout||/api/user/logout"},
  };
  for (const auto& c : cases) {
    Context ctx = Serve(c.method, c.target);
    EXPECT_EQ(ctx.Status(), 200) << c.method << " " << c.target;
    EXPECT_EQ(ctx.Body(), c.body) << c.method << " " << c.target;
  }
}

// The slash is added or removed, whichever reaches a route. GET gets 301 and the other methods
// 307, which obliges clients to repeat the method and body. The query is carried over still
// encoded. A forwarded prefix is cleaned first: "/base//x/../" becomes "/base", "/" adds nothing,
// and "p q\" gains a leading slash and percent-encoding.
TEST_F(RouterTest, TrailingSlashRedirects) {
  struct Case {
    const char* method;
    const char* target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    const char* location;
  } cases[] = {
      {"GET", "/api/activity", {}, 301, "/api/activity/"},
      {"POST", "/api/period", {}, 307, "/api/period/"},
      {"POST", "/api/user/login/", {}, 307, "/api/user/login"},
      {"GET", "/api/activity/a1/", {}, 301, "/api/activity/a1"},
      {"PATCH", "/api/activity/a1/", {}, 307, "/api/activity/a1"},
      {"GET", "/api/activity?sort=name&x=%20", {}, 301, "/api/activity/?sort=name&x=%20"},
      {"GET", "/api//./activity", {}, 301, "/api/activity/"},
      {"GET", "/api/user", {{"X-Forwarded-Prefix", "/base//x/../"}}, 301, "/base/api/user/"},
      {"GET", "/api/user", {{"X-Forwarded-Prefix", "/"}}, 301, "/api/user/"},
      {"GET", "/api/user", {{"X-Forwarded-Prefix", "p q\\"}}, 301, "/p%20q%5C/api/user/"},
  };
  for (const auto& c : cases) {
    Context ctx = Serve(c.method, c.target, c.headers);
    EXPECT_EQ(ctx.Status(), c.status) << c.method << " " << c.target;
    EXPECT_EQ(Location(ctx), c.location) << c.method << " " << c.target;
  }
  EXPECT_TRUE(log_.empty()) << "a redirect runs no filter or handler";
}

// A parameter spans a single segment, so "a/b" does not fit ":id", and methods are compared with
// case, so "get" is not GET.
TEST_F(RouterTest, MissesAre404WithoutFilters) {
  struct Case {
    const char* method;
    const char* target;
  } cases[] = {
      {"PUT", "/api/activity/X"},     // method not in the table: no 405
      {"DELETE", "/api/activity/"},   // nor with the slash toggled
      {"PATCH", "/api/user/login"},   // path exists only for POST
      {"GET", "/API/activity/"},      // no case correction
      {"GET", "/"},
      {"GET", "/api/activity/a/b"},
      {"POST", "/api/user/nope"},
      {"get", "/api/activity/"},
  };
  for (const auto& c : cases) {
    Context ctx = Serve(c.method, c.target);
    EXPECT_EQ(ctx.Status(), 404) << c.method << " " << c.target;
    EXPECT_EQ(ctx.ContentType(), "text/plain");
    EXPECT_EQ(ctx.Body(), "404 page not found");
    // The content type is reported through ContentType() and is not among Headers(), so a plain
    // 404 leaves the list empty.
    EXPECT_TRUE(ctx.Headers().empty());
  }
  EXPECT_TRUE(log_.empty());
}

// "zz" is not a pair of hex digits. Decoding fails before a route is chosen, so the text is not
// taken as an id and no filter runs.
TEST_F(RouterTest, BadPercentEncodingIs400) {
  Context ctx = Serve("GET", "/api/activity/%zz");
  EXPECT_EQ(ctx.Status(), 400);
  EXPECT_TRUE(log_.empty());
}

TEST_F(RouterTest, FiltersRunInOrderAndAbortStopsTheChain) {
  Context ok = Serve("GET", "/api/activity/a1");
  EXPECT_EQ(log_, (std::vector<std::string>{"activity-filter", "get-activity"}));

  // Without this the two entries of the first request would precede those of the second.
  log_.clear();
  Context denied = Serve("GET", "/api/activity/a1", {{"X-Deny", "1"}});
  EXPECT_EQ(log_, (std::vector<std::string>{"activity-filter", "deny"}));
  EXPECT_EQ(denied.Status(), 401);
  EXPECT_TRUE(denied.IsAborted());
}

// The given path is still cleaned: the doubled slash is gone from the path the handler reports.
TEST_F(RouterTest, UsesGivenPathWhenTargetIsEmpty) {
  Request r;
  r.method = "GET";
  r.path = "/api//activity/x";
  Context c(std::move(r));
  router_.Serve(c);
  EXPECT_EQ(c.Body(), "get-activity|x|/api/activity/x");
}

// The parameter route is registered first, so the result shows that registration order does not
// decide. "/r/new/x" fits both patterns, and the literal "new" wins over ":id".
TEST(RouterPriority, LiteralSegmentWinsOverParameter) {
  Router router;
  RouterGroup& g = router.Group("/r");
  g.GET("/:id/x", [](Context& c) { c.JSON(200, "param:" + std::string(c.Param("id"))); });
  g.GET("/new/:name", [](Context& c) { c.JSON(200, "literal:" + std::string(c.Param("name"))); });
  auto serve = [&router](std::string target) {
    Request r;
    r.method = "GET";
    r.target = std::move(target);
    Context c(std::move(r));
    router.Serve(c);
    return c.Body();
  };
  EXPECT_EQ(serve("/r/new/a"), "literal:a");
  EXPECT_EQ(serve("/r/new/x"), "literal:x");
  EXPECT_EQ(serve("/r/old/x"), "param:old");
  // "/r/new" has no route either, so there is no redirect to offer.
  EXPECT_EQ(serve("/r/new/"), "404 page not found");  // ":name" needs a non-empty segment
}

// The request omits the final slash on purpose: it triggers a redirect, so the loud router has
// both a registration and a redirect to report. Capturing starts before the router is built
// because registration writes too.
TEST(RouterDebug, DebugModeWritesDiagnosticsAndQuietModeNothing) {
  ::testing::internal::CaptureStderr();
  {
    Router quiet(false);
    RouterGroup& g = quiet.Group("/api/activity");
    g.Use([](Context&) {});
    g.GET("/", [](Context& c) { c.JSON(200, "{}"); }, "listActivities");
    Request r;
    r.method = "GET";
    r.target = "/api/activity";
    Context c(std::move(r));
    quiet.Serve(c);
  }
  // Fetching the text also ends this capture. GoogleTest allows one stderr capture at a time, so
  // the second half starts its own.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ::testing::internal::CaptureStderr();
  {
    Router loud(true);
    RouterGroup& g = loud.Group("/api/activity");
    g.Use([](Context&) {});
    g.GET("/", [](Context& c) { c.JSON(200, "{}"); }, "listActivities");
    Request r;
    r.method = "GET";
    r.target = "/api/activity";
    Context c(std::move(r));
    loud.Serve(c);
  }
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("debug"), std::string::npos) << out;
  EXPECT_NE(out.find("GET"), std::string::npos) << out;
  EXPECT_NE(out.find("/api/activity/"), std::string::npos) << out;
  // The count covers the group's filter as well as the handler.
  EXPECT_NE(out.find("listActivities (2 handlers)"), std::string::npos) << out;
  EXPECT_NE(out.find("redirecting request 301: /api/activity --> /api/activity/"), std::string::npos) << out;
}

}  // namespace
}  // namespace tidewren::web

namespace tidewren::web {
namespace {

// Filters on the header run once, first: in ServeHeader when the server reads the header,
// otherwise in Serve; what they leave (context, answer headers) goes on to the request.
TEST(RouterHeaderStage, HeaderFiltersRunOnceAheadOfTheRest) {
  Router router;
  std::vector<std::string> log;
  RouterGroup& g = router.Group("/api/x");
  g.UseBeforeBody([&](Context& c) {
    log.push_back("header");
    if (!c.Req().Header("X-Deny").empty()) {
      c.JSON(401, "{}");
      c.Abort();
      return;
    }
    c.AddHeader("Set-Cookie", "s=1");
  });
  g.Use([&](Context&) { log.push_back("filter"); });
  g.POST("/", [&](Context& c) {
    log.push_back("handler:" + std::string(c.Req().body));
    c.JSON(200, "{}");
  });
  router.Group("/api/y").POST("/", [&](Context& c) { c.JSON(200, "{}"); });

  auto request = [](std::string target, bool deny) {
    Request r;
    r.method = "POST";
    r.target = std::move(target);
    if (deny) r.headers.emplace_back("X-Deny", "1");
    return r;
  };

  // Through the server: the header first, then the body.
  Context header(request("/api/x/", false));
  ASSERT_TRUE(router.ServeHeader(header));
  EXPECT_FALSE(header.IsAborted());
  Request full = request("/api/x/", false);
  full.body = "b";
  Context c(std::move(full));
  c.AdoptHeaderStage(header);
  router.Serve(c);
  EXPECT_EQ(log, (std::vector<std::string>{"header", "filter", "handler:b"}));
  ASSERT_EQ(c.Headers().size(), 1u);
  EXPECT_EQ(c.Headers()[0].second, "s=1");

  // Refused on the header.
  log.clear();
  Context denied(request("/api/x/", true));
  ASSERT_TRUE(router.ServeHeader(denied));
  EXPECT_TRUE(denied.IsAborted());
  EXPECT_EQ(denied.Status(), 401);
  EXPECT_EQ(log, (std::vector<std::string>{"header"}));

  // Served directly (no header stage): the header filters still run, and still refuse.
  log.clear();
  Context direct(request("/api/x/", true));
  router.Serve(direct);
  EXPECT_EQ(direct.Status(), 401);
  EXPECT_EQ(log, (std::vector<std::string>{"header"}));

  // Routes without such filters, and misses, have no header stage.
  Context other(request("/api/y/", false));
  EXPECT_FALSE(router.ServeHeader(other));
  Context miss(request("/api/none", false));
  EXPECT_FALSE(router.ServeHeader(miss));
}

}  // namespace
}  // namespace tidewren::web
