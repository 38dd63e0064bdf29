// The web client through the real binary: served with server.ui on, absent without it.
#include <string>

#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace tidewren::e2e {
namespace {

// The path of the page's script, as index.html names it.
std::string ScriptPath(const std::string& index) {
  const std::size_t at = index.find("src=\"/assets/");
  if (at == std::string::npos) return "";
  const std::size_t start = at + 5;
  return index.substr(start, index.find('"', start) - start);
}

TEST(UI, ServedWhenOnWithHeadAnd304OverTheWire) {
  Server server({.extra_yaml = "  ui: true\n"});
  ASSERT_TRUE(server.Start());
  auto index = server.Request("GET", "/");
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(index->Header("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
  const std::string script = ScriptPath(index->body);
  ASSERT_FALSE(script.empty()) << index->body;

  auto br = server.Request("GET", script, "", {{"Accept-Encoding", "gzip, br"}});
  ASSERT_TRUE(br);
  EXPECT_EQ(br->status, 200);
  EXPECT_EQ(br->Header("Content-Encoding"), "br");
  EXPECT_EQ(br->Header("Content-Length"), std::to_string(br->body.size()));

  // HEAD: the headers of GET, its length, no body (the next answer on the connection reads whole).
  auto conn = server.Connect();
  ASSERT_TRUE(conn);
  auto head = conn->Request("HEAD", script, "", {{"Accept-Encoding", "gzip, br"}});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Header("Content-Length"), std::to_string(br->body.size()));
  EXPECT_TRUE(head->body.empty());
  auto again = conn->Request("GET", script, "", {{"Accept-Encoding", "gzip, br"}, {"If-None-Match", br->Header("ETag")}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  EXPECT_TRUE(again->body.empty());

  auto api = server.Request("GET", "/api/user/");
  ASSERT_TRUE(api);
  EXPECT_EQ(api->body, "{}");
}

TEST(UI, OffByDefault) {
  Server server;
  ASSERT_TRUE(server.Start());
  for (const char* path : {"/", "/assets/x/app.js"}) {
    auto r = server.Request("GET", path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << path;
    EXPECT_EQ(r->Header("Content-Type"), "text/plain") << path;
    EXPECT_EQ(r->body, "404 page not found") << path;
    EXPECT_EQ(r->Header("Content-Security-Policy"), "") << path;
  }
}

}  // namespace
}  // namespace tidewren::e2e
