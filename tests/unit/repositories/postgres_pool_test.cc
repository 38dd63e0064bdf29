// The PostgreSQL pool's rules for trying a unit of work again: after a lost connection before
// COMMIT went out, not after (unless the work is idempotent), with a growing wait while the
// database stays away, up to the reconnect timeout; and never on a read-only server.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "database/drivers/postgres/pool.h"
#include "pg/pg_testing.h"
#include "pg/relay.h"

namespace tidewren::postgres {
namespace {

using namespace std::chrono_literals;

class PoolRetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pgtest::TestDatabase()) GTEST_SKIP() << "TIDEWREN_TEST_PG is not set";
    auto s = pgtest::Schema::Create();
    ASSERT_TRUE(s) << s.error();
    schema.emplace(std::move(*s));
    auto raw = pgtest::Session::Open(schema->Conninfo());
    ASSERT_TRUE(raw) << raw.error();
    session.emplace(std::move(*raw));
    ASSERT_TRUE(session->Query("CREATE TABLE t (k int PRIMARY KEY)"));
    host = pgtest::Setting(schema->Conninfo(), "host").value_or("");
    port = pgtest::Setting(schema->Conninfo(), "port").value_or("");
    if (host.empty() || host.starts_with('/') || port.empty()) GTEST_SKIP() << "the test database is not on TCP";
    relay.emplace(host, std::stoi(port));
  }

  // The test schema's connection string through the relay, with `extra` key=value settings.
  std::string ViaRelay(const std::vector<std::pair<std::string, std::string>>& extra = {}) const {
    std::string conninfo = *pgtest::WithSetting(*pgtest::WithSetting(schema->Conninfo(), "host", "127.0.0.1"),
                                                "port", std::to_string(relay->Port()));
    for (const auto& [k, v] : extra) conninfo = *pgtest::WithSetting(conninfo, k, v);
    return conninfo;
  }

  std::vector<std::string> Keys() { return session->Query("SELECT k FROM t ORDER BY k").value_or(std::vector<std::string>{"<failed>"}); }

  static Status Insert(Conn& conn, int k) {
    const std::string sql = "INSERT INTO t VALUES (" + std::to_string(k) + ") ON CONFLICT DO NOTHING";
    auto r = conn.Command(sql.c_str());
    return r ? Status{} : twerrors::Fail(r.error());
  }

  std::optional<pgtest::Schema> schema;
  std::optional<pgtest::Session> session;
  std::string host, port;
  std::optional<pgtest::Relay> relay;
};

// The server goes away in the middle of a transaction and stays away for a while: the work
// is tried again, with waits, until it is back, and then stored once.
TEST_F(PoolRetryTest, WorkCutBeforeCommitWaitsForTheServerAndRunsAgain) {
  relay->Start();
  Pool pool(ViaRelay(), 2, 10s);
  ASSERT_TRUE(pool.Run(Mode::kStatement, [](Conn& c) { return Insert(c, 0); }));
  int tries = 0;
  std::thread back;
  auto done = pool.Run(Mode::kTransaction, [&](Conn& conn) -> Status {
    if (auto st = Insert(conn, 1); !st) return st;
    if (++tries == 1) {
      relay->Refuse(true);
      relay->Cut();
      back = std::thread([&] {
        std::this_thread::sleep_for(400ms);
        relay->Refuse(false);
      });
    }
    return Insert(conn, 2);
  });
  back.join();
  ASSERT_TRUE(done) << done.error().Text();
  EXPECT_EQ(Keys(), (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(tries, 2);
  // The repeats include the tries whose connect failed while the server was away: a few,
  // spaced by the backoff, not a spin.
  EXPECT_GE(pool.Retries(), 2u);
  EXPECT_LE(pool.Retries(), 12u);
}

// The connection goes just as COMMIT is sent, so the server never commits: a transaction is
// then answered with an error (its outcome cannot be known), an idempotent one is repeated.
TEST_F(PoolRetryTest, WorkCutAtCommitFailsUnlessIdempotent) {
  struct Case {
    Mode mode;
    const char* error;  // the start of the error's text; nullptr: it succeeds
    std::vector<std::string> stored;
    std::uint64_t retries;
  };
  const Case cases[] = {
      {Mode::kTransaction, "postgres: the connection was lost after COMMIT was sent, so whether the transaction was stored is unknown: ", {}, 0},
      {Mode::kIdempotentTransaction, nullptr, {"7"}, 1},
  };
  relay->Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    ASSERT_TRUE(session->Query("DELETE FROM t"));
    Pool pool(ViaRelay(), 2, 10s);
    int tries = 0;
    auto done = pool.Run(c.mode, [&](Conn& conn) -> Status {
      if (auto st = Insert(conn, 7); !st) return st;
      if (++tries == 1) relay->CutBefore("COMMIT");
      return {};
    });
    EXPECT_EQ(done.has_value(), c.error == nullptr) << (done ? "" : done.error().Text());
    if (!done && c.error) {
      EXPECT_FALSE(done.error().IsTW()) << "a store fault, answered 500";
      EXPECT_TRUE(done.error().Text().starts_with(c.error)) << done.error().Text();
    }
    EXPECT_EQ(Keys(), c.stored);
    EXPECT_EQ(pool.Retries(), c.retries);
    relay->CutBefore("");
  }
}

// Nothing to work with, ever: the work fails after the reconnect timeout with the last
// connect error, having tried a few times (not spun), and the pool has lost no connection
// for it: a pool of one serves again at once when the server is back.
TEST_F(PoolRetryTest, AServerAwayOrReadOnlyFailsAtTheDeadline) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
    bool refuse;
    const char* error;
  };
  const Case cases[] = {
      {"away", {}, true, "postgres: connection to server at"},
      {"read-only", {{"options", "-c default_transaction_read_only=on"}}, false, "postgres: the server is read-only (127.0.0.1:"},
  };
  relay->Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    relay->Refuse(c.refuse);
    Pool pool(ViaRelay(c.settings), 1, 700ms);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 2; ++i) {
      auto failed = pool.Run(Mode::kStatement, [](Conn& conn) { return Insert(conn, 1); });
      ASSERT_FALSE(failed);
      EXPECT_TRUE(failed.error().Text().starts_with(c.error)) << failed.error().Text();
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 2 * 700ms);
    EXPECT_LT(took, 20s);
    EXPECT_GE(pool.Retries(), 2u * 3);
    EXPECT_LE(pool.Retries(), 2u * 12);
    EXPECT_EQ(Keys(), std::vector<std::string>{});
    relay->Refuse(false);
  }
  // The same pool size, a server that takes writes: served.
  Pool pool(ViaRelay(), 1, 700ms);
  relay->Refuse(true);
  ASSERT_FALSE(pool.Run(Mode::kStatement, [](Conn& conn) { return Insert(conn, 1); }));
  relay->Refuse(false);
  auto served = pool.Run(Mode::kStatement, [](Conn& conn) { return Insert(conn, 1); });
  ASSERT_TRUE(served) << served.error().Text();
  EXPECT_EQ(Keys(), std::vector<std::string>{"1"});
}

// A failed attempt that another one may mend: one that met "cannot execute ... in a read-only
// transaction" runs again on a fresh connection (the read-only one is never used again); a
// serialization failure or deadlock is tried once more, and only once.
TEST_F(PoolRetryTest, ReadOnlyRefusalsAndConflictsAreTriedAgain) {
  // Makes this session (and its open transaction) take no writes.
  const auto readOnly = [](Conn& conn) -> Status {
    for (const char* sql : {"SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY", "SET TRANSACTION READ ONLY"}) {
      if (auto r = conn.Command(sql); !r) return twerrors::Fail(r.error());
    }
    return {};
  };
  const auto conflict = [](Conn& conn) -> Status {
    auto r = conn.Command("DO $$ BEGIN RAISE EXCEPTION 'conflict' USING ERRCODE = '40001'; END $$");
    return r ? Status{} : twerrors::Fail(r.error());
  };
  struct Case {
    const char* name;
    std::function<Status(Conn&)> before;  // run first by the attempts up to `spoiled`
    int spoiled;
    bool succeeds;
    int tries;
  };
  const Case cases[] = {
      {"read-only", readOnly, 1, true, 2},
      {"conflict", conflict, 1, true, 2},
      {"conflict twice", conflict, 2, false, 2},
  };
  relay->Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(session->Query("DELETE FROM t"));
    Pool pool(ViaRelay(), 1, 10s);
    int tries = 0;
    auto done = pool.Run(Mode::kTransaction, [&](Conn& conn) -> Status {
      if (++tries <= c.spoiled) {
        if (auto st = c.before(conn); !st) return st;
      }
      return Insert(conn, 3);
    });
    EXPECT_EQ(done.has_value(), c.succeeds) << (done ? "" : done.error().Text());
    EXPECT_EQ(tries, c.tries);
    EXPECT_EQ(pool.Retries(), static_cast<std::uint64_t>(c.tries - 1));
    // The next work gets a connection that takes writes.
    auto next = pool.Run(Mode::kTransaction, [](Conn& conn) { return Insert(conn, 4); });
    ASSERT_TRUE(next) << next.error().Text();
    const std::vector<std::string> stored = c.succeeds ? std::vector<std::string>{"3", "4"} : std::vector<std::string>{"4"};
    EXPECT_EQ(Keys(), stored);
  }
}

}  // namespace
}  // namespace tidewren::postgres
