// Hostile HTTP: malformed and oversized requests, bad encodings, paths that try to climb out,
// keys beyond the store's limit, deep nesting and huge numbers. Each one gets a clear 4xx and
// leaves the server serving and the stored data as it was.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "e2e_api/client.h"

namespace tidewren::e2e {
namespace {

using namespace std::string_literals;

// 65,536 bytes, given to the server as its body limit. One case sends a body one byte longer,
// 65,537, to get 413. The nesting and long-list bodies stay well below it (the longest is about 27
// KB), so their 400 comes from the JSON handling and not from the size check.
constexpr std::int64_t kBodyLimit = 64 << 10;

// One row of the table, filled by position. json_error comes last and defaults to false, so a row
// that leaves it out has only its status and a non-empty body checked.
struct HostileCase {
  std::string name;
  std::string request;     // the bytes sent, as they are
  // More than one where different limits may stop the same request: the 100 KB target may be
  // refused as 431, 414 or 400.
  std::set<int> statuses;  // the clear answers accepted
  bool json_error = false; // answered with the JSON error body
};

class HostileHTTP : public ::testing::Test {
 protected:
  // The steps build on each other: the session comes from the login, the goal needs the activity's
  // ID, and the log needs the IDs of both the goal and the subactivity. The result is one record
  // of each kind, so that a stray change or deletion has something to show up in.
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    const std::string login = json{{"username", "victim"}, {"password", "secret12"}}.dump();
    ASSERT_EQ(Unwrap(server_.Request("POST", "/api/user/register", login)).status, 200);
    Response r = Unwrap(server_.Request("POST", "/api/user/login", login));
    ASSERT_EQ(r.status, 200);
    jar_.Update(r);
    // The raw requests do not go through the jar, so the session is spelled out as a header line.
    // It ends in its own CRLF, which lets the cases append further headers directly.
    cookie_ = "Cookie: tidewren_sessid=" + jar_.Session() + "\r\n";

    json activity = call("POST", "/api/activity/",
                         json{{"name", "Swim"},
                              {"subActivities", json::array({{{"name", "len"}, {"unitName", "m"}, {"value", 1}}})}})["activity"];
    activity_ = activity["id"];
    json period = call("POST", "/api/period/",
                       json{{"name", "June"}, {"goals", json::array({{{"activityId", activity_}, {"pointCount", 1}}})}})["period"];
    period_ = period["id"];
    call("PATCH", "/api/period/" + period_,
         json::array({{{"addLog",
                        {{"goalId", period["goals"][0]["id"]},
                         {"subActivityId", activity["subActivities"][0]["id"]},
                         {"date", "2020-06-01T00:00:00Z"},
                         {"amount", 3}}}}}));
  }

  // A null body is sent as an empty one. A wrong status is only recorded, since a function that
  // returns a value cannot use ASSERT, and the answer is parsed all the same.
  json call(const std::string& method, const std::string& path, const json& body = nullptr) {
    Response r = Unwrap(server_.Request(method, path, body.is_null() ? "" : body.dump(), jar_.With()));
    EXPECT_EQ(r.status, 200) << method << " " << path << ": " << r.body;
    return Parse(r);
  }

  // The victim's data as the API shows it.
  std::vector<json> snapshot() {
    // Both lists and both single records, in a fixed order, so that two snapshots compare element
    // by element. Needs the IDs set by SetUp.
    return {call("GET", "/api/activity/"), call("GET", "/api/period/"), call("GET", "/api/activity/" + activity_),
            call("GET", "/api/period/" + period_)};
  }

  // A request with the victim's session and a body of its own length.
  std::string withSession(const std::string& method, const std::string& target, const std::string& body = "") const {
    // The length is taken from the body itself, so the framing is right and only the target or the
    // body can be the reason for a refusal.
    return method + " " + target + " HTTP/1.1\r\nHost: x\r\n" + cookie_ +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  Server server_{ServerOptions{.max_body_bytes = kBodyLimit}};
  CookieJar jar_;
  std::string cookie_;
  std::string activity_, period_;
};

TEST_F(HostileHTTP, EachGetsAClear4xxAndChangesNothing) {
  const std::vector<json> before = snapshot();
  // 600 bytes, past the 511 that a key may have.
  const std::string long_key(600, 'k');
  // Left without the blank line that ends a header block: each case using it adds its own framing
  // headers, then the blank line.
  const std::string head = "POST /api/activity/ HTTP/1.1\r\nHost: x\r\n" + cookie_;
  // The request with a NUL byte needs its s suffix: a plain literal would be cut at the NUL when
  // made into a std::string. The announced length of 99999999999 and the chunk size ffffffffff
  // come with no data behind them, so the 413 has to be given on the number alone.
  const std::vector<HostileCase> cases = {
      // The request line and the header block.
      {"garbage request line", "GARBAGE\r\n\r\n", {400}},
      {"request line without a version", "GET /\r\n\r\n", {400}},
      {"unknown protocol version", "GET / HTTP/9.9\r\n\r\n", {400}},
      {"NUL byte in the target", "GET /\0 HTTP/1.1\r\nHost: x\r\n\r\n"s, {400}},
      {"header line without a colon", "GET / HTTP/1.1\r\nHost: x\r\nno colon here\r\n\r\n", {400}},
      {"100 KB header", "GET /api/user/ HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(100 << 10, 'a') + "\r\n\r\n",
       {431, 400}},
      {"20,000 headers", "GET /api/user/ HTTP/1.1\r\nHost: x\r\n" + [] {
         // 8 bytes a line, 160,000 in all: many small headers where the case before has a single
         // big one.
         std::string h;
         for (int i = 0; i < 20000; ++i) h += "X-A: b\r\n";
         return h;
       }() + "\r\n", {431, 400}},
      {"100 KB target", "GET /api/activity/" + std::string(100 << 10, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
       {431, 414, 400}},
      // Bodies and their framing.
      {"negative Content-Length", head + "Content-Length: -1\r\n\r\n", {400}},
      {"two different Content-Lengths", head + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", {400}},
      {"Content-Length beside chunked", head + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", {400}},
      {"bad chunk size", head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", {400}},
      {"body over the limit", withSession("POST", "/api/activity/", std::string(kBodyLimit + 1, ' ')), {413}, true},
      {"announced body over the limit", head + "Content-Length: 99999999999\r\n\r\n", {413}, true},
      {"chunk over the limit", head + "Transfer-Encoding: chunked\r\n\r\nffffffffff\r\n", {413}, true},
      // Paths.
      {"bad percent-encoding", withSession("GET", "/api/activity/%zz"), {400}},
      {"cut-off percent-encoding", withSession("GET", "/api/activity/%4"), {400}},
      {"dot-dot past the root", withSession("GET", "/api/../../../../etc/passwd"), {404}},
      {"encoded dot-dot past the root", withSession("GET", "/api/period/%2e%2e/%2e%2e/%2e%2e/etc/passwd"), {404}},
      {"non-UTF-8 escaped path segment", withSession("GET", "/api/activity/%ff%fe"), {404}, true},
      {"non-UTF-8 raw path segment", withSession("DELETE", "/api/period/\xff\xfe\x80"), {404}, true},
      // Keys beyond the store's limit of 511 bytes.
      {"activity ID over the key limit", withSession("GET", "/api/activity/" + long_key), {404}, true},
      {"period ID over the key limit", withSession("PATCH", "/api/period/" + long_key, "[]"), {404}, true},
      {"user name over the key limit",
       withSession("POST", "/api/user/register", json{{"username", long_key}, {"password", "secret12"}}.dump()), {400},
       true},
      {"session cookie over the key limit",
       "GET /api/activity/ HTTP/1.1\r\nHost: x\r\nCookie: tidewren_sessid=" + long_key + "\r\n\r\n", {401}, true},
      // JSON bodies.
      {"non-UTF-8 bytes in a JSON string", withSession("POST", "/api/activity/", "{\"name\":\"\xff\xfe\"}"), {400}, true},
      {"lone surrogate escape", withSession("POST", "/api/activity/", R"({"name":"\ud800"})"), {400}, true},
      {"deeply nested arrays", withSession("POST", "/api/activity/", std::string(20000, '[')), {400}, true},
      {"deeply nested objects", withSession("POST", "/api/activity/", [] {
         // 5 bytes a level, 25,000 in all, and never closed.
         std::string s;
         for (int i = 0; i < 5000; ++i) s += "{\"a\":";
         return s;
       }()), {400}, true},
      {"integer beyond 64 bits", withSession("POST", "/api/activity/", R"({"dailyBonus":99999999999999999999})"), {400},
       true},
      {"number beyond a double", withSession("POST", "/api/activity/", R"({"subActivities":[{"value":1e400}]})"), {400},
       true},
      {"3,000-digit number", withSession("POST", "/api/activity/", "{\"dailyBonus\":" + std::string(3000, '9') + "}"),
       {400}, true},
      {"fraction for an integer", withSession("PATCH", "/api/activity/" + activity_, R"([{"setDailyBonus":1.5}])"),
       {400}, true},
      {"null in an update list", withSession("PATCH", "/api/period/" + period_, "[null]"), {400}, true},
      {"1,500 updates in one list", withSession("PATCH", "/api/period/" + period_, [] {
         // Each update is well formed by itself and the tags t0 to t1499 all differ. The list must
         // be refused as a whole: a single tag stored from it would show in the last snapshot.
         json updates = json::array();
         for (int i = 0; i < 1500; ++i) updates.push_back({{"addTag", "t" + std::to_string(i)}});
         return updates.dump();
       }()), {400}, true},
      {"time past the year 9999", withSession("PATCH", "/api/period/" + period_, R"([{"setTo":"9999-12-31T23:59:59-23:59"}])"),
       {400}, true},
  };

  // Every case has a connection of its own, so that leftover bytes of one broken request cannot be
  // taken for the start of the next.
  for (const HostileCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = server_.Connect();
    ASSERT_TRUE(c) << c.error();
    auto sent = c->SendRaw(tc.request);
    // A server that answers and closes early may refuse the rest of a long request.
    if (!sent) {
      // A failed send is accepted only for requests above 16,384 bytes, such as the 100 KB header.
      // The answer must be readable even then, as the checks below still run.
      ASSERT_GT(tc.request.size(), 16u << 10) << sent.error();
    }
    Response r = Unwrap(c->ReadResponse());
    EXPECT_TRUE(tc.statuses.count(r.status)) << r.status << " " << r.body;
    EXPECT_FALSE(r.body.empty());
    if (tc.json_error) {
      EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
      json error = Parse(r)["error"];
      // The code inside the JSON error has to agree with the status line, whichever of the
      // accepted statuses was given.
      EXPECT_EQ(error["code"], r.status) << r.body;
      EXPECT_FALSE(error["text"].get<std::string>().empty()) << r.body;
    }
    ASSERT_TRUE(server_.Running()) << server_.LastRunStderr();
    // An ordinary request after each case, on the victim's session: it shows that the server still
    // answers and that the session has survived, and it ties a failure to the case that caused it.
    EXPECT_EQ(call("GET", "/api/user/")["user"]["id"], "victim");
  }
  // Compared once, after all the cases, so a difference here does not tell which of them made it.
  EXPECT_EQ(snapshot(), before);
  // Logging in with the name that registration refused with 400 gives 403, the answer for an
  // unknown user, and not a server error from the lookup of an overlong key.
  EXPECT_EQ(Unwrap(server_.Request("POST", "/api/user/login", json{{"username", long_key}, {"password", "secret12"}}.dump())).status,
            403);
}

}  // namespace
}  // namespace tidewren::e2e
