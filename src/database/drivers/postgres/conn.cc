#include "database/drivers/postgres/conn.h"

#include <arpa/inet.h>
#include <libpq-fe.h>

#include <cstring>
#include <vector>

#include "twerrors/try.h"

namespace tidewren::postgres {

namespace {

constexpr int kBinary = 1;
constexpr Oid kByteaOid = 17;

// SQLSTATE classes and codes after which the connection cannot be trusted any more.
bool isLostState(std::string_view state) {
  // The 57P codes are compared one by one because class 57 also holds 57014, a cancelled query,
  // which leaves the connection usable.
  return state.starts_with("08") || state == "57P01" || state == "57P02" || state == "57P03";
}

bool isConflictState(std::string_view state) { return state == "40001" || state == "40P01"; }

// read_only_sql_transaction: "cannot execute ... in a read-only transaction".
bool isReadOnlyState(std::string_view state) { return state == "25006"; }

// Whether the server said, at connect, that it takes no writes (servers from version 14 on
// report both settings).
bool isReadOnlyServer(pg_conn* c) {
  // libpq returns null for a setting the server did not report, so such a server counts as
  // writable.
  const auto on = [c](const char* name) {
    const char* v = PQparameterStatus(c, name);
    return v != nullptr && std::strcmp(v, "on") == 0;
  };
  return on("in_hot_standby") || on("default_transaction_read_only");
}

void putInt32(std::string& out, std::int32_t v) {
  const std::uint32_t be = htonl(static_cast<std::uint32_t>(v));
  out.append(reinterpret_cast<const char*>(&be), sizeof be);
}

// Five 32-bit header fields, then a length and the bytes of each item, all integers in network
// byte order. The single item "ab" gives 20 + 4 + 2 = 26 bytes.
template <class Items>
std::string byteaArray(const Items& items) {
  std::string out;
  const bool empty = std::empty(items);
  putInt32(out, empty ? 0 : 1);  // dimensions
  putInt32(out, 0);              // no NULL elements
  putInt32(out, kByteaOid);
  // An empty array has zero dimensions, so no size or lower bound may follow: it ends after 12
  // bytes.
  if (empty) return out;
  putInt32(out, static_cast<std::int32_t>(std::size(items)));
  putInt32(out, 1);  // lower bound
  for (const auto& item : items) {
    const std::string_view bytes(item);
    putInt32(out, static_cast<std::int32_t>(bytes.size()));
    out.append(bytes);
  }
  return out;
}

}  // namespace

// A line break is only remembered, and becomes a blank when another character follows. So
// "a\n\tb\n" gives "postgres: a b", and an empty message gives "postgres:". The prefix also keeps
// text.back() valid throughout.
twerrors::Error Fault(std::string_view message) {
  std::string text = "postgres: ";
  bool blank = false;
  for (char ch : message) {
    if (ch == '\n' || ch == '\r' || ch == '\t') {
      blank = true;
      continue;
    }
    if (blank && text.back() != ' ') text.push_back(' ');
    blank = false;
    text.push_back(ch);
  }
  while (text.back() == ' ') text.pop_back();
  return twerrors::Error::Plain(std::move(text));
}

// ---- Rows ----------------------------------------------------------------------------------

void Rows::Clear::operator()(pg_result* r) const { PQclear(r); }

int Rows::Count() const { return PQntuples(res_.get()); }

// The view points into the result, so it must not outlive this Rows.
std::string_view Rows::Bytes(int row, int col) const {
  if (PQgetisnull(res_.get(), row, col)) return {};
  return {PQgetvalue(res_.get(), row, col), static_cast<std::size_t>(PQgetlength(res_.get(), row, col))};
}

// Folds the big-endian bytes into one number: the int2 bytes FF FE make 65534, which the cast
// turns into -2. NULL has no bytes and reads as 0.
std::int64_t Rows::Int(int row, int col) const {
  const std::string_view b = Bytes(row, col);
  std::uint64_t v = 0;
  for (unsigned char c : b) v = (v << 8) | c;
  // Sign-extend the shorter forms.
  if (b.size() == 2) return static_cast<std::int16_t>(v);
  if (b.size() == 4) return static_cast<std::int32_t>(v);
  return static_cast<std::int64_t>(v);
}

std::int64_t Rows::Affected() const {
  // libpq gives an empty string for commands that report no row count.
  const char* n = PQcmdTuples(res_.get());
  return (n && *n) ? std::strtoll(n, nullptr, 10) : 0;
}

// COMMIT in a failed transaction is answered without an error but with the tag ROLLBACK, so the
// tag tells whether the work was kept.
std::string_view Rows::Tag() const {
  const char* t = PQcmdStatus(res_.get());
  return t ? std::string_view(t) : std::string_view();
}

// ---- Conn ----------------------------------------------------------------------------------

Result<std::unique_ptr<Conn>> Conn::Open(const std::string& conninfo) {
  // Earlier keywords are defaults that the expanded connection string overrides.
  const char* keys[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
  const char* values[] = {"5", "tidewren", conninfo.c_str(), nullptr};
  // The 1 makes libpq expand dbname as a connection string; otherwise a key=value string or URI
  // would be taken for a plain database name.
  pg_conn* c = PQconnectdbParams(keys, values, 1);
  if (c == nullptr) return twerrors::Fail(Fault("out of memory"));
  if (PQstatus(c) != CONNECTION_OK) {
    // The message belongs to the connection, so it is copied before PQfinish, which even a failed
    // connection needs.
    twerrors::Error e = Fault(PQerrorMessage(c));
    PQfinish(c);
    return twerrors::Fail(e);
  }
  if (isReadOnlyServer(c)) {
    const char* host = PQhost(c);
    const char* port = PQport(c);
    twerrors::Error e = Fault(std::string("the server is read-only (") + (host ? host : "") + ":" +
                              (port ? port : "") + ")");
    PQfinish(c);
    return twerrors::Fail(e);
  }
  // The server's notices (NOTICE, WARNING) are not the process's to log.
  PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
  return std::unique_ptr<Conn>(new Conn(c));
}

Conn::~Conn() { PQfinish(conn_); }

// A failed block counts too, since it stays open until it is rolled back.
bool Conn::InTransaction() const {
  const PGTransactionStatusType t = PQtransactionStatus(conn_);
  return t == PQTRANS_INTRANS || t == PQTRANS_INERROR || t == PQTRANS_ACTIVE;
}

// last_ is checked besides libpq's status because a SQLSTATE can mark the connection lost while
// PQstatus still reports it as good.
bool Conn::Reusable() const {
  return last_ != FailKind::kLost && last_ != FailKind::kReadOnly && PQstatus(conn_) == CONNECTION_OK &&
         PQtransactionStatus(conn_) == PQTRANS_IDLE;
}

// Takes ownership of r: Rows clears it on success, this method on failure. A null r means libpq
// had no answer to give, and the text then comes from the connection.
Result<Rows> Conn::take(pg_result* r) {
  const ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) {
    last_ = FailKind::kNone;
    return Rows(r);
  }
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  const std::string sqlstate = state ? state : "";  // a copy: the result is cleared below
  const char* message = (r && *PQresultErrorMessage(r)) ? PQresultErrorMessage(r) : PQerrorMessage(conn_);
  twerrors::Error e = Fault(message);
  if (r) PQclear(r);
  // The connection's state is tested first, because a broken connection may leave no SQLSTATE to
  // go by.
  if (PQstatus(conn_) != CONNECTION_OK || isLostState(sqlstate)) {
    last_ = FailKind::kLost;
  } else if (isReadOnlyState(sqlstate)) {
    last_ = FailKind::kReadOnly;
  } else if (isConflictState(sqlstate)) {
    last_ = FailKind::kConflict;
  } else {
    last_ = FailKind::kOther;
  }
  return twerrors::Fail(e);
}

Result<Rows> Conn::Exec(const Statement& st, std::initializer_list<std::string_view> params) {
  if (!prepared_.contains(st.name)) {
    TW_TRY(take(PQprepare(conn_, st.name, st.sql, 0, nullptr)));
    prepared_.insert(st.name);
  }
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  for (std::string_view p : params) {
    // A zero-length parameter still needs a non-null pointer, or it would be sent as NULL.
    values.push_back(p.data() ? p.data() : "");
    lengths.push_back(static_cast<int>(p.size()));
    formats.push_back(kBinary);
  }
  return take(PQexecPrepared(conn_, st.name, static_cast<int>(values.size()), values.data(), lengths.data(),
                             formats.data(), kBinary));
}

// PQexecParams, unlike PQexec, can ask for binary results; it accepts a single command per string.
Result<Rows> Conn::Command(const char* sql) { return take(PQexecParams(conn_, sql, 0, nullptr, nullptr, nullptr, nullptr, kBinary)); }

// ---- helpers ---------------------------------------------------------------------------------

std::string ByteaArray(const std::initializer_list<std::string_view>& items) { return byteaArray(items); }
std::string ByteaArray(const std::vector<std::string>& items) { return byteaArray(items); }

Status CheckConninfo(const std::string& conninfo) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err);
  if (opts == nullptr) {
    // Fault copies the text before libpq's buffer is freed.
    twerrors::Error e = Fault(err ? err : "invalid connection string");
    if (err) PQfreemem(err);
    return twerrors::Fail(e);
  }
  PQconninfoFree(opts);
  return {};
}

}  // namespace tidewren::postgres
