// Compressed answers (server.compress): the coding Accept-Encoding allows, Vary, the lengths,
// the streamed export, answers too small to gain, and a server without the setting
// answering byte for byte as if no client asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_api/client.h"
#include "support/decompress.h"

namespace tidewren::e2e {
namespace {

// A user with an activity and a period of `logs` logs (a period answer of ~330 bytes a log).
void Populate(const Client& c, int logs) {
  json a = c.Ok("POST", "/api/activity/",
                json{{"name", "Run"}, {"subActivities", json::array({{{"name", "s"}, {"unitName", "u"}, {"value", 1}}})}})["activity"];
  json p = c.Ok("POST", "/api/period/",
                json{{"name", "p"}, {"goals", json::array({{{"activityId", a["id"]}, {"pointCount", 10}}})}})["period"];
  json updates = json::array();
  for (int i = 0; i < logs; ++i) {
    updates.push_back({{"addLog",
                        {{"goalId", p["goals"][0]["id"]},
                         {"subActivityId", a["subActivities"][0]["id"]},
                         {"date", "2026-01-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1) + "T10:00:00Z"},
                         {"amount", i},
                         {"description", "log number " + std::to_string(i)}}}});
  }
  if (logs > 0) c.Ok("PATCH", "/api/period/" + p["id"].get<std::string>(), updates);
}

// A request of `c`'s session with that Accept-Encoding (none when null).
Response Get(const Server& server, const Client& c, const std::string& path, const char* accept,
             const std::string& method = "GET") {
  Headers h{{"Cookie", std::string(CookieJar::kSessionCookie) + "=" + c.Session()}};
  if (accept) h.emplace_back("Accept-Encoding", accept);
  return Unwrap(server.Request(method, path, "", h));
}

class CompressTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    on_ = new Server(ServerOptions{.extra_yaml = "  compress: true\n"});
    off_ = new Server();
    for (Server* s : {on_, off_}) {
      auto started = s->Start();
      ASSERT_TRUE(started) << started.error();
    }
  }
  static void TearDownTestSuite() {
    delete on_;
    delete off_;
    on_ = off_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(on_ && on_->Running() && off_ && off_->Running()); }

  static inline Server* on_ = nullptr;
  static inline Server* off_ = nullptr;
};

TEST_F(CompressTest, TheCodingTheRequestAllowsWithVaryAndTheCompressedLength) {
  Client ann(*on_, "zip");
  Populate(ann, 40);
  // The period list is served on a socket thread where reads may be; the day report on a worker.
  for (const std::string path : {"/api/period/", "/api/user/days?from=2026-01-01&to=2026-01-31"}) {
    const Response plain = Get(*on_, ann, path, nullptr);
    ASSERT_EQ(plain.status, 200) << plain.body;
    ASSERT_GE(plain.body.size(), 1024u) << path;
    EXPECT_EQ(plain.Header("Content-Encoding"), "") << path;
    EXPECT_EQ(plain.Header("Vary"), "Accept-Encoding") << path;
    struct Case {
      const char* accept;
      const char* coding;
    };
    for (const Case& k : {Case{"gzip, deflate, br", "br"}, Case{"gzip", "gzip"}, Case{"br;q=0, gzip", "gzip"},
                          Case{"x-gzip", "gzip"}, Case{"*", "br"}, Case{"*;q=0.0", ""}, Case{"br;q=0, gzip;q=0", ""},
                          Case{"identity", ""}, Case{"deflate", ""}, Case{"", ""}}) {
      const Response r = Get(*on_, ann, path, k.accept);
      ASSERT_EQ(r.status, 200) << path << " " << k.accept;
      EXPECT_EQ(r.Header("Content-Encoding"), k.coding) << path << " " << k.accept;
      EXPECT_EQ(r.Header("Vary"), "Accept-Encoding") << path << " " << k.accept;
      EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size())) << path << " " << k.accept;
      EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
      EXPECT_EQ(test::Decode(k.coding, r.body), plain.body) << path << " " << k.accept;
      if (*k.coding) {
        EXPECT_LT(r.body.size(), plain.body.size() / 3) << path << " " << k.accept;
      }
    }
  }
}

TEST_F(CompressTest, SmallAnswersAndOtherContentStayAsTheyAre) {
  Client ann(*on_, "zip");
  Populate(ann, 1);
  for (const char* path : {"/api/user/", "/api/activity/", "/api/user/days?from=2026-01-01&to=2026-01-31",
                           "/api/period/?logs=none", "/api/period/nothing"}) {
    const Response r = Get(*on_, ann, path, "br, gzip");
    EXPECT_LT(r.body.size(), 1024u) << path;
    EXPECT_EQ(r.Header("Content-Encoding"), "") << path;
    EXPECT_EQ(r.Header("Vary"), "") << path;
    EXPECT_EQ(r.body, Get(*on_, ann, path, nullptr).body) << path;
  }
  const Response missing = Get(*on_, ann, "/api/nothing", "br");
  EXPECT_EQ(missing.body, "404 page not found");
  EXPECT_EQ(missing.Header("Content-Encoding"), "");
}

TEST_F(CompressTest, TheExportStreamsCompressedInChunks) {
  // An export that ends under 1 KiB is sent whole and plain.
  Client empty(*on_, "zip");
  const Response small = Get(*on_, empty, "/api/user/export", "br");
  ASSERT_EQ(small.status, 200);
  EXPECT_EQ(small.Header("Content-Encoding"), "");
  EXPECT_EQ(small.Header("Vary"), "");
  EXPECT_EQ(small.Header("Content-Length"), std::to_string(small.body.size()));
  EXPECT_EQ(Parse(small)["activities"], json::array());

  Client ann(*on_, "zip");
  Populate(ann, 400);  // well over one 64 KiB piece
  const Response plain = Get(*on_, ann, "/api/user/export", nullptr);
  ASSERT_EQ(plain.status, 200);
  EXPECT_EQ(plain.Header("Vary"), "Accept-Encoding");
  json want = Parse(plain);
  want.erase("exported");
  ASSERT_GT(plain.body.size(), 64u << 10);  // more than one piece of the stream
  for (const char* coding : {"gzip", "br"}) {
    const Response r = Get(*on_, ann, "/api/user/export", coding);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Encoding"), coding);
    EXPECT_EQ(r.Header("Vary"), "Accept-Encoding");
    EXPECT_EQ(r.Header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(r.Header("Content-Length"), "");
    EXPECT_LT(r.body.size(), plain.body.size() / 4) << coding;
    auto text = test::Decode(coding, r.body);
    ASSERT_TRUE(text) << coding;
    json doc = json::parse(*text, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << coding;
    doc.erase("exported");
    EXPECT_EQ(doc, want) << coding;
  }
}

TEST_F(CompressTest, WithoutTheSettingAnswersIgnoreAcceptEncoding) {
  Client ann(*off_, "plain");
  Populate(ann, 40);
  for (const std::string path : {"/api/period/", "/api/user/days?from=2026-01-01&to=2026-01-31", "/api/activity/"}) {
    const Response plain = Get(*off_, ann, path, nullptr);
    const Response asked = Get(*off_, ann, path, "br, gzip");
    ASSERT_EQ(plain.status, 200) << path;
    EXPECT_EQ(asked.body, plain.body) << path;
    EXPECT_EQ(asked.headers, plain.headers) << path;
    EXPECT_EQ(asked.Header("Vary"), "") << path;
    EXPECT_EQ(asked.Header("Content-Encoding"), "") << path;
  }
  const Response stream = Get(*off_, ann, "/api/user/export", "gzip");
  EXPECT_EQ(stream.Header("Content-Encoding"), "");
  EXPECT_EQ(stream.Header("Vary"), "");
  EXPECT_EQ(stream.Header("Transfer-Encoding"), "chunked");
  Client empty(*off_, "plain");
  EXPECT_EQ(Get(*off_, empty, "/api/user/export", "br").Header("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(json::parse(stream.body, nullptr, false).is_discarded());
}

}  // namespace
}  // namespace tidewren::e2e
