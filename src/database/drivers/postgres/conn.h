// A small RAII layer over libpq: one connection, prepared statements, bound parameters.
//
// Every parameter is sent in binary form and every result comes back in binary form, so
// record IDs and payloads travel as raw bytes (bytea) and no text from outside is ever
// spliced into a statement. Nothing outside this file and conn.cc touches libpq.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "twerrors/twerrors.h"

struct pg_conn;
struct pg_result;

namespace tidewren::postgres {

using twerrors::Result;
using twerrors::Status;

// One statement of the driver. Prepared on a connection under `name` at its first use there.
struct Statement {
  const char* name;
  const char* sql;
};

// The rows of one statement's answer, in binary form. Move-only.
class Rows {
 public:
  int Count() const;
  // The raw bytes of a column (a bytea's bytes); empty for NULL.
  std::string_view Bytes(int row, int col) const;
  // An integer column (int2, int4 or int8).
  std::int64_t Int(int row, int col) const;
  // The number of rows a write statement touched.
  std::int64_t Affected() const;
  // The command tag, e.g. "COMMIT" or "ROLLBACK".
  std::string_view Tag() const;

 private:
  friend class Conn;
  struct Clear {
    void operator()(pg_result* r) const;
  };
  explicit Rows(pg_result* r) : res_(r) {}
  std::unique_ptr<pg_result, Clear> res_;
};

// How a failed statement or connection ended.
enum class FailKind {
  kNone,
  kLost,      // the connection is gone: the work may be retried on a fresh one
  kConflict,  // a deadlock or serialization failure: the transaction was rolled back
  kReadOnly,  // the server is read-only (a standby): nothing was written; try another connection
  kOther,
};

// One open connection. Used by one thread at a time.
class Conn {
 public:
  // Connects with a libpq connection string (URI or key=value form). The string's own
  // settings win over the driver's defaults (application name "tidewren", 5 s connect timeout).
  // A server that takes no writes (a hot standby, or default_transaction_read_only on) is
  // refused: "postgres: the server is read-only (...)".
  static Result<std::unique_ptr<Conn>> Open(const std::string& conninfo);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Runs `st` with the parameters bound in binary form (bytea, or a bytea[] made by
  // ByteaArray). Fails with "postgres: <server message>".
  Result<Rows> Exec(const Statement& st, std::initializer_list<std::string_view> params);
  // Runs a statement that has no parameters and is not prepared (BEGIN, COMMIT, DDL).
  Result<Rows> Command(const char* sql);

  // How the last failure ended; kNone after a success.
  FailKind LastFailure() const { return last_; }
  // True when the connection can be used again: not lost, not on a read-only server and not
  // inside a transaction.
  bool Reusable() const;
  // True when the server sees an open transaction block on this connection.
  bool InTransaction() const;

 private:
  explicit Conn(pg_conn* c) : conn_(c) {}
  // Turns an answer into Rows or an error, remembering how it failed.
  Result<Rows> take(pg_result* r);

  pg_conn* conn_;
  std::unordered_set<std::string> prepared_;
  FailKind last_ = FailKind::kNone;
};

// A bytea[] parameter in PostgreSQL's binary array form.
std::string ByteaArray(const std::initializer_list<std::string_view>& items);
std::string ByteaArray(const std::vector<std::string>& items);

// Checks a connection string's syntax without connecting.
Status CheckConninfo(const std::string& conninfo);

// A one-line error text: "postgres: " + the message with its line breaks folded into blanks.
twerrors::Error Fault(std::string_view message);

}  // namespace tidewren::postgres
