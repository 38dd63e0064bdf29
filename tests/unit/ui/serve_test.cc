#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ui/assets.h"
#include "ui/ui.h"
#include "web/web.h"

namespace tidewren::ui {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Compares names exactly, case included, and returns the first match. A missing header and an
// empty one both give "", so an expected "" covers either.
std::string header(const web::Context& c, std::string_view name) {
  for (const auto& [n, v] : c.Headers()) {
    if (n == name) return v;
  }
  return "";
}

// A router with one API route, as the service has, with or without the client.
class ServeTest : public ::testing::Test {
 protected:
  explicit ServeTest(bool ui = true) {
    router_.Group("/api/user").GET("/", [](web::Context& c) { c.JSON(200, "{}"); });
    // Install adds to a router that already holds the API group, so the tests also show that the
    // two live side by side.
    if (ui) Install(router_);
  }

  web::Context serve(std::string method, std::string target, Headers headers = {}) {
    web::Request r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.headers = std::move(headers);
    web::Context c(std::move(r));
    // The router fills in the answer before Serve returns, so the caller gets a complete Context.
    router_.Serve(c);
    return c;
  }

  // Builds the path from AssetsPath() so that no test has to spell out the hash, which would break
  // when an asset changes.
  static std::string asset(std::string_view name) { return std::string(internal::AssetsPath()) + "/" + std::string(name); }

  web::Router router_;
};

class ServeWithoutUI : public ServeTest {
 protected:
  ServeWithoutUI() : ServeTest(false) {}
};

TEST_F(ServeTest, IndexHasTheSecurityHeadersAndIsRevalidated) {
  web::Context c = serve("GET", "/");
  EXPECT_EQ(c.Status(), 200);
  EXPECT_EQ(c.ContentType(), "text/html; charset=utf-8");
  EXPECT_EQ(header(c, "Cache-Control"), "no-cache");
  const std::string csp = header(c, "Content-Security-Policy");
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos);
  EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos);
  // Allowing inline code would undo much of the policy, and the page can do without it, as the
  // checks on the body below show.
  EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos);
  EXPECT_EQ(header(c, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(header(c, "X-Frame-Options"), "DENY");
  EXPECT_EQ(header(c, "Referrer-Policy"), "same-origin");
  EXPECT_EQ(header(c, "Vary"), "Accept-Encoding");
  // The request sent no Accept-Encoding, so the body is the uncompressed page and can be searched
  // as text.
  EXPECT_EQ(header(c, "Content-Encoding"), "");
  // The page names its assets under the hashed path, and holds no inline script or style.
  EXPECT_NE(c.Body().find(asset("app.js")), std::string::npos);
  EXPECT_EQ(c.Body().find("<style"), std::string::npos);
  EXPECT_EQ(c.Body().find("<script>"), std::string::npos);
  EXPECT_EQ(c.Body().find("style="), std::string::npos);
}

TEST_F(ServeTest, AssetsAreImmutableWithTheirOwnTypes) {
  struct Case {
    std::string name, type;
  };
  for (const Case& k : {Case{"app.js", "text/javascript; charset=utf-8"}, Case{"app.css", "text/css; charset=utf-8"},
                        Case{"vendor/preact.js", "text/javascript; charset=utf-8"}, Case{"icon.svg", "image/svg+xml"}}) {
    web::Context c = serve("GET", asset(k.name));
    EXPECT_EQ(c.Status(), 200) << k.name;
    EXPECT_EQ(c.ContentType(), k.type) << k.name;
    // One year without revalidation is sound because the path holds a hash: a changed asset is
    // fetched under a new path.
    EXPECT_EQ(header(c, "Cache-Control"), "public, max-age=31536000, immutable") << k.name;
    EXPECT_EQ(header(c, "X-Content-Type-Options"), "nosniff") << k.name;
    EXPECT_FALSE(c.Body().empty()) << k.name;
  }
}

// Browsers ask for /favicon.ico on their own: it answers at that fixed path, revalidated.
TEST_F(ServeTest, FaviconAtTheRootPath) {
  web::Context c = serve("GET", "/favicon.ico");
  EXPECT_EQ(c.Status(), 200);
  EXPECT_EQ(c.ContentType(), "image/x-icon");
  EXPECT_EQ(header(c, "Cache-Control"), "no-cache");
  EXPECT_EQ(c.Body().substr(0, 4), std::string("\0\0\1\0", 4));  // the icon file's header
  EXPECT_EQ(serve("GET", asset("favicon.ico")).Status(), 404);
}

TEST_F(ServeTest, CompressedFormsWhenAcceptedEachWithItsOwnETag) {
  web::Context plain = serve("GET", asset("app.js"));
  web::Context gz = serve("GET", asset("app.js"), {{"Accept-Encoding", "gzip"}});
  web::Context br = serve("GET", asset("app.js"), {{"Accept-Encoding", "gzip, deflate, br"}});
  EXPECT_EQ(header(gz, "Content-Encoding"), "gzip");
  EXPECT_EQ(header(br, "Content-Encoding"), "br");
  EXPECT_EQ(gz.Body().substr(0, 2), "\x1f\x8b");  // the gzip magic
  EXPECT_LT(gz.Body().size(), plain.Body().size());
  EXPECT_LT(br.Body().size(), plain.Body().size());
  // The uncompressed answer needs Vary as well, or a shared cache could hand it to clients that
  // asked for another coding, and the reverse.
  for (const web::Context* c : {&plain, &gz, &br}) EXPECT_EQ(header(*c, "Vary"), "Accept-Encoding");
  EXPECT_NE(header(plain, "ETag"), header(gz, "ETag"));
  EXPECT_NE(header(gz, "ETag"), header(br, "ETag"));
  // An entity tag is a quoted string, and a leading quote also shows that it is a strong tag,
  // without W/.
  EXPECT_EQ(header(plain, "ETag").front(), '"');
}

TEST_F(ServeTest, IfNoneMatchAnswers304WithoutBody) {
  const std::string etag = header(serve("GET", "/", {{"Accept-Encoding", "br"}}), "ETag");
  // The tag matches alone, as the second item of a list, in its weak form and through the star.
  for (const std::string& field : {etag, "\"other\", " + etag, "W/" + etag, std::string("*")}) {
    web::Context c = serve("GET", "/", {{"Accept-Encoding", "br"}, {"If-None-Match", field}});
    EXPECT_EQ(c.Status(), 304) << field;
    EXPECT_TRUE(c.Body().empty());
    // The 304 repeats the tag and the caching rule so that the client can refresh its stored copy.
    EXPECT_EQ(header(c, "ETag"), etag);
    EXPECT_EQ(header(c, "Cache-Control"), "no-cache");
  }
  // The tag of another coding is another representation.
  web::Context other = serve("GET", "/", {{"If-None-Match", etag}});
  EXPECT_EQ(other.Status(), 200);
  EXPECT_EQ(serve("GET", "/", {{"If-None-Match", "\"stale\""}}).Status(), 200);
}

TEST_F(ServeTest, HeadAnswersLikeGet) {
  web::Context get = serve("GET", asset("app.css"), {{"Accept-Encoding", "br"}});
  web::Context head = serve("HEAD", asset("app.css"), {{"Accept-Encoding", "br"}});
  EXPECT_EQ(head.Status(), 200);
  // The whole list is compared, order included, so the ETag and Content-Encoding must agree with
  // those of GET.
  EXPECT_EQ(head.Headers(), get.Headers());
  EXPECT_EQ(head.Body().size(), get.Body().size());  // the server sends only its length
}

TEST_F(ServeTest, EverythingElseIsThePlain404) {
  struct Case {
    std::string method, target;
  };
  // A wrong hash is not forgiven, and a wrong method gives 404 rather than 405. HEAD on the API
  // route fails too, since only GET is registered there and HEAD is not derived from it.
  for (const Case& k : {Case{"GET", "/nope"}, Case{"GET", "/index.html"}, Case{"GET", "/assets/0000/app.js"},
                        Case{"GET", asset("missing.js")}, Case{"POST", "/"}, Case{"DELETE", asset("app.js")},
                        Case{"GET", "/api/nothing"}, Case{"HEAD", "/api/user/"}}) {
    web::Context c = serve(k.method, k.target);
    EXPECT_EQ(c.Status(), 404) << k.method << " " << k.target;
    EXPECT_EQ(c.ContentType(), "text/plain");
    EXPECT_EQ(c.Body(), "404 page not found");
    // No caching or security header of the client may leak onto these answers.
    EXPECT_TRUE(c.Headers().empty()) << k.method << " " << k.target;
  }
  // The API and its redirects are untouched.
  EXPECT_EQ(serve("GET", "/api/user/").Body(), "{}");
  // The route is registered with a trailing slash, so the path without it is redirected.
  EXPECT_EQ(serve("GET", "/api/user").Status(), 301);
  // A query and a path that cleans to "/" still find the page.
  EXPECT_EQ(serve("GET", "/?x=1").Status(), 200);
  EXPECT_EQ(serve("GET", "//").Status(), 200);
}

TEST_F(ServeWithoutUI, EveryPathOutsideTheApiIsThePlain404) {
  for (const std::string& target : {std::string("/"), asset("app.js"), std::string("/nope"), std::string("/favicon.ico")}) {
    web::Context c = serve("GET", target);
    EXPECT_EQ(c.Status(), 404) << target;
    EXPECT_EQ(c.ContentType(), "text/plain");
    EXPECT_EQ(c.Body(), "404 page not found");
    EXPECT_TRUE(c.Headers().empty());
  }
}

// The service worker answers at the root (its scope is the whole client), revalidated, and
// names this build: its version and every asset it keeps (not the launcher's PNG icons); the
// manifest and the icons have their own types.
TEST_F(ServeTest, ServiceWorkerAtTheRootNamesThisBuild) {
  web::Context sw = serve("GET", "/sw.js");
  EXPECT_EQ(sw.Status(), 200);
  EXPECT_EQ(sw.ContentType(), "text/javascript; charset=utf-8");
  EXPECT_EQ(header(sw, "Cache-Control"), "no-cache");
  const std::string version(internal::AssetsPath().substr(std::string_view("/assets/").size()));
  EXPECT_NE(sw.Body().find("'" + version + "'"), std::string::npos);
  for (const char* name : {"app.js", "views/account.js", "manifest.webmanifest"}) {
    EXPECT_NE(sw.Body().find("\"" + asset(name) + "\""), std::string::npos) << name;
  }
  EXPECT_EQ(sw.Body().find("icon-192.png"), std::string::npos);
  EXPECT_EQ(sw.Body().find("@FILES@"), std::string::npos);
  EXPECT_EQ(serve("GET", asset("sw.js")).Status(), 404);
  EXPECT_EQ(serve("GET", asset("manifest.webmanifest")).ContentType(), "application/manifest+json");
  EXPECT_EQ(serve("GET", asset("icons/icon-512.png")).ContentType(), "image/png");
  const std::string csp = header(sw, "Content-Security-Policy");
  EXPECT_NE(csp.find("worker-src 'self'"), std::string::npos);
  EXPECT_NE(csp.find("manifest-src 'self'"), std::string::npos);
}

}  // namespace
}  // namespace tidewren::ui

