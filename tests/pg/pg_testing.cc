/*
 * Gives tests a throwaway PostgreSQL schema and a plain connection for raw SQL. Schema::Create
 * uses WithSetting to derive a connection string whose search_path is the new schema, then makes
 * that schema through a short-lived Session on the base string; the destructor opens another
 * Session to drop it. Each Session owns one libpq connection. Failures come back as libpq's own
 * message, trimmed, in a std::expected.
 */
#include "pg/pg_testing.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <utility>

namespace tidewren::pgtest {

namespace {

// A value quoted for a key=value connection string.
std::string quoted(const std::string& v) {
  // Quotes and backslashes get a backslash in front, so it's becomes 'it\'s'.
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

std::string trimmed(const char* message) {
  std::string s = message ? message : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

std::optional<std::string> TestDatabase() {
  const char* v = std::getenv("TIDEWREN_TEST_PG");
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::expected<std::string, std::string> WithSetting(const std::string& conninfo, const std::string& key,
                                                    const std::string& value) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err);
  if (opts == nullptr) {
    std::string e = trimmed(err);
    PQfreemem(err);
    return std::unexpected(e);
  }
  std::string out;
  for (PQconninfoOption* o = opts; o->keyword; ++o) {
    // Skipping the old value keeps the key from appearing twice: host=a port=1 with port set to 2
    // gives host='a' port='2'. Options the string does not set have a null value and are left to
    // libpq's defaults.
    if (key == o->keyword || o->val == nullptr) continue;
    out += std::string(o->keyword) + "=" + quoted(o->val) + " ";
  }
  PQconninfoFree(opts);
  return out + key + "=" + quoted(value);
}

std::optional<std::string> Setting(const std::string& conninfo, const std::string& key) {
  PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), nullptr);
  if (opts == nullptr) return std::nullopt;
  std::optional<std::string> out;
  for (PQconninfoOption* o = opts; o->keyword; ++o) {
    if (key == o->keyword && o->val) out = o->val;
  }
  PQconninfoFree(opts);
  return out;
}

// ---- Session -------------------------------------------------------------------------------

std::expected<Session, std::string> Session::Open(const std::string& conninfo) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    // The message belongs to the connection, so it is copied before PQfinish, which is needed even
    // after a failed connect.
    std::string e = trimmed(PQerrorMessage(c));
    PQfinish(c);
    return std::unexpected(e);
  }
  // Without this, libpq prints notices to stderr, such as the list of objects a cascading drop
  // removes.
  PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
  return Session(c);
}

// The source is left with null, so only one of the two closes the connection.
Session::Session(Session&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}

Session::~Session() {
  if (conn_) PQfinish(static_cast<PGconn*>(conn_));
}

std::expected<std::vector<std::string>, std::string> Session::Query(const std::string& sql,
                                                                    const std::vector<std::string>& params) {
  std::vector<const char*> values;
  // These pointers borrow from params, which outlives the call.
  for (const auto& p : params) values.push_back(p.c_str());
  PGresult* r = PQexecParams(static_cast<PGconn*>(conn_), sql.c_str(), static_cast<int>(values.size()), nullptr,
                             values.data(), nullptr, nullptr, 0);
  const ExecStatusType st = PQresultStatus(r);
  if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
    std::string e = trimmed(PQresultErrorMessage(r));
    PQclear(r);
    return std::unexpected(e);
  }
  std::vector<std::string> out;
  // A command that returns no rows has zero tuples and gives an empty vector.
  for (int i = 0; i < PQntuples(r); ++i) out.emplace_back(PQgetvalue(r, i, 0));
  PQclear(r);
  return out;
}

// ---- Schema --------------------------------------------------------------------------------

std::expected<Schema, std::string> Schema::Create() {
  auto base = TestDatabase();
  if (!base) return std::unexpected("TIDEWREN_TEST_PG is not set");
  static std::atomic<int> counter{0};
  std::random_device rd;
  Schema s;
  s.base_ = *base;
  // The process ID separates parallel test processes, the counter separates schemas within one,
  // and the random part helps when a process ID comes round again.
  s.name_ = "tw_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
            std::to_string(rd() % 1000000);
  // This replaces any options value in the base string.
  auto conninfo = WithSetting(*base, "options", "-csearch_path=" + s.name_);
  if (!conninfo) return std::unexpected(conninfo.error());
  s.conninfo_ = *conninfo;
  auto session = Session::Open(*base);
  if (!session) return std::unexpected(session.error());
  // The name is made of letters, digits and underscores only.
  if (auto made = session->Query("CREATE SCHEMA " + s.name_); !made) return std::unexpected(made.error());
  return s;
}

// The moved-from name must be truly empty, since that is how the destructor knows it has nothing
// to drop.
Schema::Schema(Schema&& other) noexcept
    : base_(std::move(other.base_)), name_(std::exchange(other.name_, "")), conninfo_(std::move(other.conninfo_)) {}

Schema::~Schema() {
  if (name_.empty()) return;
  if (auto session = Session::Open(base_)) (void)session->Query("DROP SCHEMA " + name_ + " CASCADE");
}

}  // namespace tidewren::pgtest
