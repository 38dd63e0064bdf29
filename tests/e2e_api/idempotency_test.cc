// Idempotency keys and conditional writes against the running server: a repeated keyed write is
// answered again and stored once (also after the first connection was cut), a key reused for
// another request is refused, concurrent repeats write once, and If-Match / If-None-Match
// against the ETag of one record.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include "e2e_api/client.h"

namespace tidewren::e2e {
namespace {

class IdempotencyTest : public SharedServerTest {
 protected:
  static Headers Key(const std::string& key) { return {{"Idempotency-Key", key}}; }

  // A period of `c` with one goal for a new activity, and the PATCH body that adds one log.
  struct Logging {
    std::string path;
    std::string addLog;
  };
  static Logging MakeLogging(const Client& c) {
    json act = c.Ok("POST", "/api/activity/",
                    {{"name", "Run"}, {"subActivities", json::array({{{"name", "km"}, {"unitName", "km"}, {"value", 2}}})}})
                   ["activity"];
    json p = c.Ok("POST", "/api/period/", {{"goals", json::array({{{"activityId", act["id"]}, {"pointCount", 1}}})}})
                 ["period"];
    json add = json::array({{{"addLog",
                              {{"goalId", p["goals"][0]["id"]},
                               {"subActivityId", act["subActivities"][0]["id"]},
                               {"date", "2024-01-02T10:00:00Z"},
                               {"amount", 3}}}}});
    return {"/api/period/" + p["id"].get<std::string>(), add.dump()};
  }
  static std::size_t Logs(const Client& c, const std::string& path) { return c.Ok("GET", path)["period"]["logs"].size(); }
};

TEST_F(IdempotencyTest, ARepeatedKeyedWriteIsAnsweredAgainAndStoredOnce) {
  Client ann(server(), "idem");
  const Logging logging = MakeLogging(ann);
  const json doc = {{"format", "tidewren-export"}, {"version", 1}, {"activities", json::array()},
                    {"periods", json::array({{{"id", "P1"}, {"name", "imported"}}})}};
  struct Case {
    std::string method, path, body;
    std::function<std::size_t()> stored;  // how many records the write made
  };
  const std::vector<Case> cases = {
      {"POST", "/api/activity/", R"({"name":"once"})", [&] { return ann.Ok("GET", "/api/activity/")["activities"].size(); }},
      {"PATCH", logging.path, logging.addLog, [&] { return Logs(ann, logging.path); }},
      {"POST", "/api/user/import", doc.dump(), [&] { return ann.Ok("GET", "/api/period/")["periods"].size(); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const std::string key = "key-" + std::to_string(n++);
    const std::size_t before = c.stored();
    Response first = ann.Call(c.method, c.path, c.body, Key(key));
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.Header("Idempotent-Replayed"), "");
    for (int again = 0; again < 2; ++again) {
      Response repeat = ann.Call(c.method, c.path, c.body, Key(key));
      EXPECT_EQ(repeat.status, 200);
      EXPECT_EQ(repeat.body, first.body);
      EXPECT_EQ(repeat.Header("Content-Type"), "application/json; charset=utf-8");
      EXPECT_EQ(repeat.Header("Idempotent-Replayed"), "true");
    }
    EXPECT_EQ(c.stored(), before + 1);
  }

  // Keys are the user's own: another user's request under the same key runs.
  Client bob(server(), "idem");
  EXPECT_EQ(bob.Call("POST", "/api/activity/", R"({"name":"once"})", Key("key-0")).Header("Idempotent-Replayed"), "");
  // Without the header a repeat runs again, as always.
  ann.Ok("POST", "/api/activity/", json{{"name", "twice"}});
  ann.Ok("POST", "/api/activity/", json{{"name", "twice"}});
  EXPECT_EQ(ann.Ok("GET", "/api/activity/")["activities"].size(), 4u);  // with the period's
}

TEST_F(IdempotencyTest, AKeyOfAnotherRequestIsRefusedAndAFailedWriteKeepsNoKey) {
  Client ann(server(), "idem");
  const Logging logging = MakeLogging(ann);
  ann.Ok("POST", "/api/activity/", json{{"name", "a"}});
  ASSERT_EQ(ann.Call("POST", "/api/activity/", R"({"name":"a"})", Key("k")).status, 200);
  // Another body, another path, another method: 422, nothing runs.
  for (const auto& [method, path, body] : {std::tuple{"POST", "/api/activity/", R"({"name":"b"})"},
                                           std::tuple{"POST", "/api/period/", R"({"name":"a"})"},
                                           std::tuple{"PATCH", logging.path.c_str(), logging.addLog.c_str()}}) {
    Response r = ann.Call(method, path, body, Key("k"));
    EXPECT_EQ(r.status, 422) << method << " " << path;
    EXPECT_EQ(Parse(r), ErrorBody(422, "The Idempotency-Key was used for another request"));
  }
  EXPECT_EQ(ann.Ok("GET", "/api/activity/")["activities"].size(), 3u);  // with the period's
  EXPECT_EQ(Logs(ann, logging.path), 0u);

  // A refused write stores no key: once its cause is gone, the same request runs.
  const std::string missing = "/api/period/Pnothere";
  EXPECT_EQ(ann.Call("DELETE", missing, "", Key("gone")).status, 404);
  EXPECT_EQ(ann.Call("DELETE", missing, "", Key("gone")).status, 404);
  Response bad = ann.Call("PATCH", logging.path, R"([{"addLog":{"goalId":"Gnothere"}}])", Key("bad"));
  EXPECT_GE(bad.status, 400);
  EXPECT_EQ(ann.Call("PATCH", logging.path, R"([{"addLog":{"goalId":"Gnothere"}}])", Key("bad")).Header("Idempotent-Replayed"), "");

  // Malformed keys: 400 with a clear text, nothing runs.
  for (const std::string& key : {std::string(), std::string(256, 'k'), std::string("a b"), std::string("caf\xc3\xa9")}) {
    Response r = ann.Call("POST", "/api/activity/", R"({"name":"c"})", Key(key));
    EXPECT_EQ(r.status, 400) << key;
    EXPECT_EQ(Parse(r), ErrorBody(400, "Idempotency-Key must be 1 to 255 visible ASCII characters"));
  }
  EXPECT_EQ(ann.Call("POST", "/api/activity/", R"({"name":"c"})", Key(std::string(255, '~'))).status, 200);
  EXPECT_EQ(ann.Ok("GET", "/api/activity/")["activities"].size(), 4u);
}

TEST_F(IdempotencyTest, ConcurrentRepeatsWriteOnce) {
  Client ann(server(), "idem");
  const Logging logging = MakeLogging(ann);
  std::vector<Response> answers(8);
  std::vector<std::thread> threads;
  for (Response& a : answers) {
    threads.emplace_back([&] { a = ann.Call("PATCH", logging.path, logging.addLog, Key("together")); });
  }
  for (std::thread& t : threads) t.join();
  std::string ran;
  for (const Response& a : answers) {
    if (a.status == 409) {
      EXPECT_EQ(Parse(a), ErrorBody(409, "A request with this Idempotency-Key is still running; try again later"));
      continue;
    }
    ASSERT_EQ(a.status, 200) << a.body;
    if (ran.empty()) ran = a.body;
    EXPECT_EQ(a.body, ran);
  }
  EXPECT_EQ(Logs(ann, logging.path), 1u);
  Response after = ann.Call("PATCH", logging.path, logging.addLog, Key("together"));
  EXPECT_EQ(after.Header("Idempotent-Replayed"), "true");
  EXPECT_EQ(after.body, ran);
}

TEST_F(IdempotencyTest, ARetryAfterTheConnectionWasCutIsAnsweredFromTheStoredAnswer) {
  Client ann(server(), "idem");
  const Logging logging = MakeLogging(ann);
  {
    auto conn = server().Connect();
    ASSERT_TRUE(conn) << conn.error();
    const std::string request = "PATCH " + logging.path + " HTTP/1.1\r\nHost: t\r\nCookie: " +
                                std::string(CookieJar::kSessionCookie) + "=" + ann.Session() +
                                "\r\nIdempotency-Key: cut\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(logging.addLog.size()) + "\r\n\r\n" + logging.addLog;
    ASSERT_TRUE(conn->SendRaw(request));
    conn->Close();  // gone before any answer
  }
  // The request runs and commits with nobody to answer; the client, left without an answer,
  // tries again.
  ASSERT_TRUE(WaitFor([&] { return Logs(ann, logging.path) == 1; }));
  Response retry = ann.Call("PATCH", logging.path, logging.addLog, Key("cut"));
  EXPECT_EQ(retry.status, 200) << retry.body;
  EXPECT_EQ(retry.Header("Idempotent-Replayed"), "true");
  EXPECT_EQ(Logs(ann, logging.path), 1u);
}

TEST_F(IdempotencyTest, OneRecordCarriesAnETagThatConditionsItsWrites) {
  Client ann(server(), "etag");
  const Logging logging = MakeLogging(ann);
  const std::string activity = "/api/activity/" + ann.Ok("GET", "/api/activity/")["activities"][0]["id"].get<std::string>();
  struct Case {
    std::string path, patch, field;
  };
  for (const Case& c : {Case{logging.path, R"([{"setName":"renamed"}])", "period"},
                        Case{activity, R"([{"setName":"renamed"}])", "activity"}}) {
    SCOPED_TRACE(c.path);
    Response got = ann.Call("GET", c.path);
    const std::string tag = got.Header("ETag");
    ASSERT_EQ(tag.size(), 34u) << tag;
    EXPECT_EQ(tag.front(), '"');
    EXPECT_EQ(ann.Call("GET", c.path).Header("ETag"), tag);  // the same record, the same tag

    for (const std::string& none : {tag, "\"x\", " + tag, "W/" + tag, std::string("*")}) {
      Response unchanged = ann.Call("GET", c.path, "", {{"If-None-Match", none}});
      EXPECT_EQ(unchanged.status, 304) << none;
      EXPECT_EQ(unchanged.body, "");
      EXPECT_EQ(unchanged.Header("ETag"), tag);
    }
    EXPECT_EQ(ann.Call("GET", c.path, "", {{"If-None-Match", "\"other\""}}).body, got.body);

    // A stale (or weak) tag: 412 and nothing changes, for PATCH and DELETE alike.
    for (const std::string method : {"PATCH", "DELETE"}) {
      for (const std::string& stale : {std::string("\"0123\""), "W/" + tag}) {
        Response r = ann.Call(method, c.path, method == "PATCH" ? c.patch : "", {{"If-Match", stale}});
        EXPECT_EQ(r.status, 412) << method << " " << stale;
        EXPECT_EQ(Parse(r), ErrorBody(412, "The record has changed since it was read"));
      }
    }
    EXPECT_EQ(ann.Call("GET", c.path).body, got.body);

    // The current tag (or "*") lets the write through; the record's tag then changes.
    Response patched = ann.Call("PATCH", c.path, c.patch, {{"If-Match", "\"x\", " + tag}});
    ASSERT_EQ(patched.status, 200) << patched.body;
    EXPECT_EQ(Parse(patched)[c.field]["name"], "renamed");
    const std::string next = ann.Call("GET", c.path).Header("ETag");
    EXPECT_NE(next, tag);
    EXPECT_EQ(ann.Call("PATCH", c.path, c.patch, {{"If-Match", tag}}).status, 412);
    EXPECT_EQ(ann.Call("PATCH", c.path, R"([{"setName":"again"}])", {{"If-Match", "*"}}).status, 200);
  }
  // The period first: the activity is in use until it goes.
  for (const std::string& path : {logging.path, activity}) {
    const std::string tag = ann.Call("GET", path).Header("ETag");
    EXPECT_EQ(ann.Call("DELETE", path, "", {{"If-Match", tag}}).status, 200);
    EXPECT_EQ(ann.Call("GET", path).status, 404);
  }
}

// A period's PATCH answers with the tag of the period it made, so that a client chains its
// conditional changes without a read between them (keyed or not).
TEST_F(IdempotencyTest, APeriodPatchAnswersWithTheNewTag) {
  Client ann(server(), "chain");
  const Logging logging = MakeLogging(ann);
  std::string tag = ann.Call("GET", logging.path).Header("ETag");
  // A plain PATCH (which only adds a log, so takes the log-only path), a conditional one, and
  // a conditional one under a key.
  for (int i = 0; i < 3; ++i) {
    Headers headers = i == 2 ? Key("chain-1") : Headers{};
    if (i > 0) headers.push_back({"If-Match", tag});
    Response r = ann.Call("PATCH", logging.path, logging.addLog, headers);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string next = r.Header("ETag");
    EXPECT_NE(next, tag);
    EXPECT_EQ(next, ann.Call("GET", logging.path).Header("ETag"));
    tag = next;
  }
  EXPECT_EQ(Logs(ann, logging.path), 3u);
}

// A server of its own: keys that live a second, at most two per user.
TEST(IdempotencyLimits, KeysExpireAndTheOldestGoPastTheCap) {
  // Two servers of their own: one whose keys outlive the test, at most two per user, and one
  // whose keys live a second (so that a slow machine cannot let a key expire before the cap
  // is looked at).
  auto post = [](Client& client, const std::string& key, const std::string& name) {
    return client.Call("POST", "/api/activity/", json{{"name", name}}.dump(), {{"Idempotency-Key", key}});
  };
  {
    ServerOptions options;
    options.extra_yaml = "  idempotency_ttl: 1h\n  idempotency_keys: 2\n";
    Server server(options);
    ASSERT_TRUE(server.Start());
    Client ann(server, "cap");
    for (const char* key : {"k1", "k2", "k3"}) ASSERT_EQ(post(ann, key, key).status, 200);
    // k1 went past the cap: the same request runs again; k3 is still kept.
    EXPECT_EQ(post(ann, "k1", "k1").Header("Idempotent-Replayed"), "");
    EXPECT_EQ(post(ann, "k3", "k3").Header("Idempotent-Replayed"), "true");
    EXPECT_EQ(ann.Ok("GET", "/api/activity/")["activities"].size(), 4u);
  }
  ServerOptions options;
  options.extra_yaml = "  idempotency_ttl: 1s\n";
  Server server(options);
  ASSERT_TRUE(server.Start());
  Client ann(server, "ttl");
  ASSERT_EQ(post(ann, "k", "first").status, 200);
  // Once a second has passed the key is free for any request.
  EXPECT_TRUE(WaitFor([&] { return post(ann, "k", "other").status == 200; }));
  EXPECT_EQ(ann.Ok("GET", "/api/activity/")["activities"].size(), 2u);
}

}  // namespace
}  // namespace tidewren::e2e
