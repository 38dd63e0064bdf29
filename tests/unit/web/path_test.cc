/*
 * Tests the path handling in front of routing: ParseTarget splits a request target into a decoded,
 * cleaned path and a raw query, CleanPath resolves dots and repeated slashes, and JoinPaths builds
 * route patterns.
 */
#include <gtest/gtest.h>

#include "web/internal/target.h"
#include "web/web.h"

namespace tidewren::web {
namespace {

TEST(CleanPath, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"a", "/a"},
      {"a/b/", "/a/b/"},
      {"//", "/"},
      {"/api//activity", "/api/activity"},
      {"/api//activity//", "/api/activity/"},
      {"/a/./b", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/../a", "/a"},
      {"/a/../../b/", "/b/"},
      {"/a/..", "/"},
      {"/a/b/..", "/a/"},
      {"/a/.", "/a/"},
      {"/api//activity/./x/../", "/api/activity/"},
      {"/a/...", "/a/..."},
      {"/a/.b/..c", "/a/.b/..c"},
  };
  // A trailing slash survives, and a final dot segment leaves one: /a/b/.. gives /a/. Going above
  // the root stops there, while names such as "..." and "..c" are ordinary segments.
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << "input: " << c.in;
}

TEST(ParseTarget, DecodesAndSplits) {
  struct Case {
    const char* target;
    const char* path;
    const char* query;
  } cases[] = {
      {"/api/activity/", "/api/activity/", ""},
      {"/a%20b/c%2Fd?x=%20&y", "/a b/c/d", "x=%20&y"},
      {"/a+b", "/a+b", ""},
      {"/a?", "/a", ""},
      {"/a?b?c", "/a", "b?c"},
      {"//a/./b/..?q=1", "/a/", "q=1"},
      {"http://example.test:8080/x/y?z", "/x/y", "z"},
      {"http://example.test", "/", ""},
      {"http://example.test?q", "/", "q"},
  };
  // The query is cut at the first question mark and stays undecoded. In the path %2F becomes a
  // slash, but a plus stays a plus.
  for (const auto& c : cases) {
    auto t = internal::ParseTarget(c.target);
    // Fatal, because the checks below dereference t.
    ASSERT_TRUE(t.has_value()) << c.target;
    EXPECT_EQ(t->path, c.path) << c.target;
    EXPECT_EQ(t->raw_query, c.query) << c.target;
  }
}

TEST(ParseTarget, RefusesBadForms) {
  // Covers an empty target, one without a leading slash, cut or non-hex escapes, and a scheme that
  // starts with a digit.
  for (const char* target : {"", "a/b", "/a%2", "/a%zz/b", "/%", "1http://x/"}) {
    EXPECT_FALSE(internal::ParseTarget(target).has_value()) << target;
  }
}

TEST(JoinPaths, KeepsTrailingSlashOfRelative) {
  EXPECT_EQ(internal::JoinPaths("/api/activity", "/"), "/api/activity/");
  EXPECT_EQ(internal::JoinPaths("/api/activity", "/:id"), "/api/activity/:id");
  EXPECT_EQ(internal::JoinPaths("/api/user", "login"), "/api/user/login");
  // An empty relative part adds no slash, unlike "/" above.
  EXPECT_EQ(internal::JoinPaths("/api/user", ""), "/api/user");
  EXPECT_EQ(internal::JoinPaths("/", "/api/user"), "/api/user");
}

}  // namespace
}  // namespace tidewren::web
