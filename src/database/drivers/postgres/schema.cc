#include "database/drivers/postgres/schema.h"

#include <arpa/inet.h>

#include <cstdint>
#include <iterator>
#include <string>

#include "twerrors/try.h"

namespace tidewren::postgres {

namespace {

// Version 1. Each record is kept as the same MessagePack map the embedded store holds, in
// `data`; beside it, the columns that the lists need: the owner (`user_id`, with `user_seq`
// the order in which the record first got that owner) and, for periods, one row per distinct
// goal activity (with `seq` the order in which the period first got that activity). IDs are
// bytea, so they compare in unsigned byte order and may hold any bytes.
constexpr const char* kVersion1[] = {
    "CREATE SEQUENCE index_seq",
    "CREATE TABLE users ("
    "  id bytea PRIMARY KEY,"
    "  data bytea NOT NULL)",
    "CREATE TABLE user_sessions ("
    "  id bytea PRIMARY KEY,"
    "  user_id bytea NOT NULL,"
    "  user_seq bigint NOT NULL,"
    "  data bytea NOT NULL)",
    "CREATE INDEX user_sessions_by_user ON user_sessions (user_id, user_seq)",
    "CREATE TABLE activities ("
    "  id bytea PRIMARY KEY,"
    "  user_id bytea NOT NULL,"
    "  user_seq bigint NOT NULL,"
    "  data bytea NOT NULL)",
    "CREATE INDEX activities_by_user ON activities (user_id, user_seq)",
    "CREATE TABLE periods ("
    "  id bytea PRIMARY KEY,"
    "  user_id bytea NOT NULL,"
    "  user_seq bigint NOT NULL,"
    "  data bytea NOT NULL)",
    "CREATE INDEX periods_by_user ON periods (user_id, user_seq)",
    "CREATE TABLE period_goal_activities ("
    "  period_id bytea NOT NULL REFERENCES periods (id) ON DELETE CASCADE,"
    "  activity_id bytea NOT NULL,"
    "  seq bigint NOT NULL,"
    "  PRIMARY KEY (period_id, activity_id))",
    "CREATE INDEX period_goal_activities_by_activity ON period_goal_activities (activity_id, seq)",
};

// Version 2: personal access tokens, listed by owner and found by the SHA-256 of their secret.
constexpr const char* kVersion2[] = {
    "CREATE TABLE tokens ("
    "  id bytea PRIMARY KEY,"
    "  user_id bytea NOT NULL,"
    "  user_seq bigint NOT NULL,"
    "  hash bytea NOT NULL,"
    "  data bytea NOT NULL)",
    "CREATE INDEX tokens_by_user ON tokens (user_id, user_seq)",
    "CREATE UNIQUE INDEX tokens_by_hash ON tokens (hash)",
};

// Version 3: account state beside the users, and the stamp (account epoch and creation time)
// of each session and token, gone with its session or token; the same bytes as the embedded
// store's buckets "Account", "SessionAccount" and "TokenAccount".
constexpr const char* kVersion3[] = {
    "CREATE TABLE account_states ("
    "  user_id bytea PRIMARY KEY,"
    "  data bytea NOT NULL)",
    "CREATE TABLE session_epochs ("
    "  session_id bytea PRIMARY KEY REFERENCES user_sessions (id) ON DELETE CASCADE,"
    "  stamp bytea NOT NULL)",
    "CREATE TABLE token_epochs ("
    "  token_id bytea PRIMARY KEY REFERENCES tokens (id) ON DELETE CASCADE,"
    "  stamp bytea NOT NULL)",
};

// Version 4: invites to register, by the SHA-256 of their code; `data` holds the expiry in
// the bytes of the embedded store's bucket "Invite".
constexpr const char* kVersion4[] = {
    "CREATE TABLE invites ("
    "  hash bytea PRIMARY KEY,"
    "  data bytea NOT NULL)",
};

// Version 5: idempotency keys per user and key, in the bytes of the embedded store's bucket
// "Idempotency"; `seq` orders a user's keys (the oldest go first past the cap), `expires`
// (seconds since 1970) is what the sweep looks at.
constexpr const char* kVersion5[] = {
    "CREATE TABLE idempotency_keys ("
    "  user_id bytea NOT NULL,"
    "  key bytea NOT NULL,"
    "  seq bigint NOT NULL,"
    "  expires bigint NOT NULL,"
    "  data bytea NOT NULL,"
    "  PRIMARY KEY (user_id, key))",
    "CREATE INDEX idempotency_keys_by_user ON idempotency_keys (user_id, seq)",
    "CREATE INDEX idempotency_keys_by_expiry ON idempotency_keys (expires)",
};

struct Migration {
  int version;
  const char* const* begin;
  const char* const* end;
};

constexpr Migration kMigrations[] = {
    {1, std::begin(kVersion1), std::end(kVersion1)},
    {2, std::begin(kVersion2), std::end(kVersion2)},
    {3, std::begin(kVersion3), std::end(kVersion3)},
    {4, std::begin(kVersion4), std::end(kVersion4)},
    {5, std::begin(kVersion5), std::end(kVersion5)},
};
static_assert(std::end(kMigrations)[-1].version == kSchemaVersion);

// Serialises start-ups on one schema across processes.
constexpr Statement kLock{"tw_schema_lock",
                          "SELECT pg_advisory_xact_lock(hashtext('tidewren schema ' || coalesce(current_schema(), '')))"};
constexpr Statement kCurrent{"tw_schema_current", "SELECT coalesce(max(version), 0)::int8 FROM schema_migrations"};
constexpr Statement kRecord{"tw_schema_record", "INSERT INTO schema_migrations (version) VALUES ($1)"};

// Runs the migrations inside the caller's transaction.
Status migrateIn(Conn& conn) {
  TW_TRY(conn.Exec(kLock, {}));
  TW_TRY(conn.Command(
      "CREATE TABLE IF NOT EXISTS schema_migrations ("
      "  version integer PRIMARY KEY,"
      "  applied_at timestamptz NOT NULL DEFAULT now())"));
  TW_ASSIGN(const Rows current, conn.Exec(kCurrent, {}));
  const std::int64_t have = current.Int(0, 0);
  if (have > kSchemaVersion) {
    return twerrors::Fail(Fault("the database schema is at version " + std::to_string(have) +
                                ", newer than this build's " + std::to_string(kSchemaVersion)));
  }
  for (const Migration& m : kMigrations) {
    if (m.version <= have) continue;
    for (const char* const* sql = m.begin; sql != m.end; ++sql) {
      TW_TRY(conn.Command(*sql));
    }
    // An int4 parameter in binary form: four bytes, most significant first.
    const std::uint32_t be = htonl(static_cast<std::uint32_t>(m.version));
    const std::string_view version(reinterpret_cast<const char*>(&be), sizeof be);
    TW_TRY(conn.Exec(kRecord, {version}));
  }
  return {};
}

}  // namespace

Status Migrate(Conn& conn) {
  TW_TRY(conn.Command("BEGIN"));
  Status done = migrateIn(conn);
  if (!done) {
    if (conn.LastFailure() != FailKind::kLost) (void)conn.Command("ROLLBACK");
    return done;
  }
  TW_ASSIGN(const Rows committed, conn.Command("COMMIT"));
  if (committed.Tag() != "COMMIT") return twerrors::Fail(Fault("schema migration was rolled back"));
  return {};
}

}  // namespace tidewren::postgres
