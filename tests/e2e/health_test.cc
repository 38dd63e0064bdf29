// /healthz, /readyz and the metrics listener, against the built binary.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/harness.h"
#include "pg/pg_testing.h"
#include "pg/relay.h"

namespace tidewren::e2e {
namespace {

// The families of one scrape, read strictly: every sample's family has HELP and TYPE before
// it, every line is a comment or `name{labels} value`, and each histogram's buckets grow,
// end with +Inf and that bucket equals _count.
struct Scrape {
  // Filled from the TYPE lines as they are read. FamilyOf looks names up here, so a sample is only
  // recognised if its TYPE line came earlier in the text.
  std::map<std::string, std::string> types;            // family -> type
  // The key is the raw text before the value, so a lookup has to spell the labels in the same
  // order and with the same quoting as the server. A sample that appears twice keeps its later
  // value.
  std::map<std::string, double> samples;               // `name{labels}` as written -> value
};

// The family a sample name belongs to, given the families declared so far.
std::string FamilyOf(const std::string& name, const Scrape& s) {
  // The whole name is tried first, so a plain counter whose own name ends in `_count` is found
  // before any suffix is cut off.
  if (s.types.contains(name)) return name;
  for (const char* suffix : {"_bucket", "_sum", "_count"}) {
    if (name.ends_with(suffix)) {
      std::string base = name.substr(0, name.size() - std::strlen(suffix));
      // Suffixes belong to histograms only: with `x` declared as a gauge, `x_count` has no family
      // and Parse rejects it.
      if (s.types.contains(base) && s.types.at(base) == "histogram") return base;
    }
  }
  return "";
}

// Reads the text once, top to bottom, and returns at the first broken rule with the line's number
// and content, so the order of lines is checked as well as their form.
std::expected<Scrape, std::string> Parse(const std::string& text) {
  Scrape s;
  std::set<std::string> helped;
  // Per histogram child (labels without le): the last bucket count, whether +Inf was seen.
  std::map<std::string, std::pair<double, double>> buckets;  // -> {last, +Inf count or -1}
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    const std::string where = "line " + std::to_string(n) + ": " + line;
    if (line.starts_with("# HELP ")) {
      // The name runs from index 7 to the next space: in `# HELP foo text` that space is at 10,
      // which gives 3 characters, `foo`.
      helped.insert(line.substr(7, line.find(' ', 7) - 7));
      continue;
    }
    if (line.starts_with("# TYPE ")) {
      std::istringstream f(line.substr(7));
      std::string name, type;
      f >> name >> type;
      if (!helped.contains(name)) return std::unexpected("TYPE before HELP, " + where);
      if (type != "counter" && type != "gauge" && type != "histogram") return std::unexpected("bad type, " + where);
      s.types[name] = type;
      continue;
    }
    // Blank lines and comments other than HELP and TYPE are refused. The newline that ends the
    // last line is harmless, since getline yields no extra empty line for it.
    if (line.empty() || line[0] == '#') return std::unexpected("stray line, " + where);
    const std::size_t name_end = line.find_first_of("{ ");
    const std::string name = line.substr(0, name_end);
    std::string labels;
    std::size_t value_at = name_end;
    if (line[name_end] == '{') {
      // Label values may hold escaped quotes: scan to the closing brace outside quotes.
      bool quoted = false;
      std::size_t i = name_end + 1;
      for (; i < line.size(); ++i) {
        // Skips the character after a backslash, so the quote in `\"` does not end the label value
        // and a `}` inside quotes does not end the labels.
        if (quoted && line[i] == '\\') ++i;
        else if (line[i] == '"') quoted = !quoted;
        else if (!quoted && line[i] == '}') break;
      }
      if (i >= line.size()) return std::unexpected("unclosed labels, " + where);
      labels = line.substr(name_end + 1, i - name_end - 1);
      value_at = i + 1;
    }
    if (value_at >= line.size() || line[value_at] != ' ') return std::unexpected("no value, " + where);
    const std::string value_text = line.substr(value_at + 1);
    char* end = nullptr;
    const double value = std::strtod(value_text.c_str(), &end);
    // strtod stops at the first character it cannot use, so anything after the number, such as a
    // timestamp, fails here. Empty text needs its own test because strtod would leave `end` on the
    // terminator.
    if (value_text.empty() || *end != '\0') return std::unexpected("bad value, " + where);
    const std::string family = FamilyOf(name, s);
    if (family.empty()) return std::unexpected("sample without HELP/TYPE, " + where);
    s.samples[line.substr(0, value_at)] = value;

    if (s.types[family] != "histogram") continue;
    if (name.ends_with("_bucket")) {
      const std::size_t le = labels.find("le=\"");
      if (le == std::string::npos) return std::unexpected("bucket without le, " + where);
      // For the labels `route="/a",le="0.5"`, `le` is 11, the value starts at 15 and its closing
      // quote is at 18, so the length is 18 - 11 - 4 = 3.
      const std::string bound = labels.substr(le + 4, labels.find('"', le + 4) - le - 4);
      // The key keeps what stands before `le`, including the comma: `route="/a",`. This relies on
      // `le` being the last label, as labels after it would be dropped from the key.
      std::string child = family + "{" + labels.substr(0, le) + "}";
      // The first bucket of a child starts at {0, -1}, later ones get the stored pair. -1 can mean
      // "+Inf not seen" because a bucket below the starting 0 is rejected.
      auto& [last, inf] = buckets.try_emplace(child, 0.0, -1.0).first->second;
      if (inf >= 0) return std::unexpected("bucket after +Inf, " + where);
      if (value < last) return std::unexpected("buckets not cumulative, " + where);
      last = value;
      if (bound == "+Inf") inf = value;
    } else if (name.ends_with("_count")) {
      // `_count` has no `le`, so a comma is added after its labels to rebuild the key the buckets
      // were stored under. Without labels both keys are `family{}`.
      std::string child = family + "{" + (labels.empty() ? "" : labels + ",") + "}";
      auto it = buckets.find(child);
      if (it == buckets.end() || it->second.second < 0) return std::unexpected("_count before +Inf, " + where);
      if (it->second.second != value) return std::unexpected("+Inf differs from _count, " + where);
    }
  }
  return s;
}

// The value of a sample, or -1 when the scrape has none.
double Value(const Scrape& s, const std::string& sample) {
  auto it = s.samples.find(sample);
  return it == s.samples.end() ? -1 : it->second;
}

// Waits (a few seconds at most) until `port` accepts connections.
bool Accepts(int port) {
  return WaitFor([&] { return Connection::Open(port).has_value(); }, std::chrono::seconds(5));
}

TEST(Health, RoutesAnswerAsDocumentedAndOnlyWhenOn) {
  Server on({.extra_yaml = "  health: true\n"});
  ASSERT_TRUE(on.Start()) << on.Stderr();
  for (const char* path : {"/healthz", "/readyz"}) {
    auto get = on.Request("GET", path);
    ASSERT_TRUE(get) << get.error();
    EXPECT_EQ(get->status, 200) << path;
    EXPECT_EQ(get->body, R"({"status":"ok"})") << path;
    EXPECT_EQ(get->Header("Cache-Control"), "no-store") << path;
    EXPECT_EQ(get->Header("Content-Type"), "application/json; charset=utf-8") << path;
    auto conn = on.Connect();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->SendRaw(std::string("HEAD ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto head = conn->ReadResponse(true);
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(head->status, 200) << path;
    EXPECT_TRUE(head->body.empty());
  }
  // Health is on here but no metrics listener is configured, and the health setting alone must not
  // open /metrics.
  EXPECT_EQ(on.Request("GET", "/metrics")->status, 404);

  Server off;
  ASSERT_TRUE(off.Start()) << off.Stderr();
  for (const char* path : {"/healthz", "/readyz"}) {
    auto r = off.Request("GET", path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << path;
    EXPECT_EQ(r->body, "404 page not found");
  }
}

// GET /metrics on the metrics listener at `port`, parsed strictly.
Scrape ScrapeAt(int port) {
  auto c = Connection::Open(port);
  EXPECT_TRUE(c) << c.error();
  // EXPECT is used with an early return because ASSERT needs a void function. The empty Scrape
  // makes each later Value give -1, so the caller's checks fail rather than crash.
  if (!c) return {};
  auto r = c->Request("GET", "/metrics");
  EXPECT_TRUE(r);
  if (!r) return {};
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  auto parsed = Parse(r->body);
  EXPECT_TRUE(parsed) << parsed.error() << "\n" << r->body;
  return parsed.value_or(Scrape{});
}

TEST(Metrics, ScrapeParsesAndMovesWithTraffic) {
  Server server({.driver = "bolt", .extra_yaml = std::string(kMetricsListenYaml)});
  ASSERT_TRUE(server.Start()) << server.Stderr();
  const int metrics_port = server.MetricsPort();
  ASSERT_TRUE(Accepts(metrics_port)) << server.Stderr();
  auto scrape = [&] { return ScrapeAt(metrics_port); };
  const Scrape before = scrape();
  for (const char* name : {"process_resident_memory_bytes", "process_open_fds", "process_max_fds",
                           "process_start_time_seconds", "process_cpu_seconds_total", "tidewren_sessions",
                           "tidewren_store_map_size_bytes", "tidewren_store_used_bytes", "tidewren_bcrypt_queue_depth"}) {
    EXPECT_GE(Value(before, name), 0) << name;
  }
  const double batches = Value(before, "tidewren_store_commit_batch_writes_count");

  const std::string body = R"({"username":"metrics-user","password":"secret1"})";
  ASSERT_EQ(server.Request("POST", "/api/user/register", body)->status, 200);
  ASSERT_EQ(server.Request("POST", "/api/user/login", body)->status, 200);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(server.Request("GET", "/api/period/some-id")->status, 401);
  ASSERT_EQ(server.Request("GET", "/no/such/path/" + std::to_string(12345))->status, 404);
  ASSERT_EQ(server.Request("GET", "/metrics")->status, 404);  // not on the API listener

  // A request is counted once its answer is written, a moment after the client has read it:
  // scraped again until nothing is in flight.
  Scrape after;
  WaitFor([&] {
    after = scrape();
    return Value(after, "tidewren_http_requests_in_flight") == 0;
  }, std::chrono::seconds(2), std::chrono::milliseconds(20));
  EXPECT_EQ(Value(after, R"(tidewren_http_requests_total{route="/api/period/:id",method="GET",status="401"})"), 3);
  EXPECT_EQ(Value(after, R"(tidewren_http_requests_total{route="/api/user/register",method="POST",status="200"})"), 1);
  EXPECT_EQ(Value(after, R"(tidewren_http_requests_total{route="unmatched",method="GET",status="404"})"), 2);
  EXPECT_EQ(Value(after, R"(tidewren_http_request_duration_seconds_count{route="/api/period/:id"})"), 3);
  EXPECT_EQ(Value(after, "tidewren_http_requests_in_flight"), 0);
  EXPECT_GE(Value(after, "tidewren_store_commit_batch_writes_count"), batches + 2);  // the user, the session
  EXPECT_GE(Value(after, "tidewren_bcrypt_wait_seconds_count"), 2);
  EXPECT_EQ(Value(after, "tidewren_sessions"), 1);
  for (const auto& [sample, value] : after.samples) {
    EXPECT_EQ(sample.find("some-id"), std::string::npos) << "a path in a label: " << sample;
    EXPECT_EQ(sample.find("12345"), std::string::npos) << "a path in a label: " << sample;
  }
}

TEST(Health, ReadyzFollowsPostgres) {
  auto schema = pgtest::Schema::Create();
  if (!schema) GTEST_SKIP() << "no PostgreSQL: " << schema.error();
  const auto port = pgtest::Setting(schema->Conninfo(), "port");
  if (!port) GTEST_SKIP() << "the test database has no TCP port";
  pgtest::Relay relay(pgtest::Setting(schema->Conninfo(), "host").value_or("127.0.0.1"), std::stoi(*port));
  relay.Start();
  auto via = pgtest::WithSetting(schema->Conninfo(), "host", "127.0.0.1");
  ASSERT_TRUE(via) << via.error();
  via = pgtest::WithSetting(*via, "port", std::to_string(relay.Port()));
  ASSERT_TRUE(via) << via.error();

  Server server({.driver = "postgres", .path = *via, .extra_yaml = "  health: true\n" + std::string(kMetricsListenYaml)});
  ASSERT_TRUE(server.Start()) << server.Stderr();
  const int metrics_port = server.MetricsPort();
  EXPECT_EQ(server.Request("GET", "/readyz")->status, 200);
  ASSERT_TRUE(Accepts(metrics_port)) << server.Stderr();
  {
    const Scrape up = ScrapeAt(metrics_port);
    EXPECT_GT(Value(up, "tidewren_postgres_pool_size"), 0);
    EXPECT_GE(Value(up, "tidewren_postgres_pool_open"), 1);
    EXPECT_GE(Value(up, "tidewren_postgres_pool_idle") + Value(up, "tidewren_postgres_pool_in_use"), 1);
    EXPECT_GE(Value(up, "tidewren_postgres_retries_total"), 0);
    EXPECT_EQ(Value(up, "tidewren_sessions"), 0);
  }

  relay.Refuse(true);  // the database is away: its connections close, new ones are refused
  relay.Cut();
  auto down = server.Request("GET", "/readyz");
  ASSERT_TRUE(down) << down.error();
  EXPECT_EQ(down->status, 503);
  EXPECT_EQ(down->body, R"({"status":"unavailable"})");
  EXPECT_EQ(server.Request("GET", "/healthz")->status, 200);  // the process still serves
  EXPECT_EQ(server.Request("GET", "/readyz")->status, 503);

  relay.Refuse(false);
  EXPECT_EQ(server.Request("GET", "/readyz")->status, 200);
  const std::string log = server.Stderr();
  EXPECT_NE(log.find("readiness: the database does not answer"), log.npos) << log;
  EXPECT_NE(log.find("readiness: the database answers again"), log.npos) << log;
  // Logged once per change, not once per request.
  EXPECT_EQ(log.find("readiness: the database does not answer"),
            log.rfind("readiness: the database does not answer"));
}

}  // namespace
}  // namespace tidewren::e2e
