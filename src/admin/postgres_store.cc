// A PostgreSQL database seen record by record.
#include "admin/postgres_store.h"

#include <endian.h>

#include <deque>
#include <map>

#include "database/drivers/postgres/conn.h"
#include "twerrors/try.h"

namespace tidewren::admin {

namespace {

using postgres::Conn;
using postgres::Mode;
using postgres::Rows;
using postgres::Statement;

// Rows read per statement while scanning.
constexpr int kScanPage = 1000;

// An int8 parameter in binary form.
std::string int8(std::int64_t v) {
  // PostgreSQL's binary int8 is big-endian: 1 becomes seven zero bytes and then 01. The unsigned
  // cast keeps the two's complement bits, so -1 becomes eight FF bytes.
  const std::uint64_t be = htobe64(static_cast<std::uint64_t>(v));
  return std::string(reinterpret_cast<const char*>(&be), sizeof be);
}

Status done(const Result<Rows>& r) {
  TW_TRY(r);
  return {};
}

class postgresStore final : public RecordStore {
 public:
  explicit postgresStore(std::shared_ptr<postgres::Database> db) : db_(std::move(db)), pool_(db_->Connections()) {}

  Result<bool> Has(const Kind& kind) override {
    // to_regclass gives null for a name that resolves to no relation, where a ::regclass cast
    // would fail the statement. It parses its argument as an identifier, so quote_ident keeps
    // upper case from being folded.
    static constexpr Statement kHas{"tw_admin_has",
                                    "SELECT (to_regclass(quote_ident($1::text)) IS NOT NULL)::int4"};
    bool has = false;
    TW_TRY(pool_.Run(Mode::kStatement, [&](Conn& conn) -> Status {
      TW_ASSIGN(const Rows rows, conn.Exec(kHas, {kind.Table}));
      has = rows.Int(0, 0) != 0;
      return {};
    }));
    return has;
  }

  Result<std::uint64_t> Count(const Kind& kind) override {
    const Statement& st = statement(kind, "count", "SELECT count(*)::int8 FROM %t");
    std::uint64_t n = 0;
    TW_TRY(pool_.Run(Mode::kStatement, [&](Conn& conn) -> Status {
      TW_ASSIGN(const Rows rows, conn.Exec(st, {}));
      n = static_cast<std::uint64_t>(rows.Int(0, 0));
      return {};
    }));
    return n;
  }

  // Pages by key instead of by offset: each statement starts after the last ID seen. With 2500
  // records the pages hold 1000, 1000 and 500, and the short one ends the scan; with 2000, a
  // third, empty page does. The LIMIT in both texts must match kScanPage, as a smaller one would
  // make a full page look like the last.
  Status Scan(const Kind& kind, const std::function<Status(std::string_view, std::string_view)>& visit) override {
    const Statement& first = statement(kind, "scan_first", "SELECT id, data FROM %t ORDER BY id LIMIT 1000");
    const Statement& next = statement(kind, "scan_next", "SELECT id, data FROM %t WHERE id > $1 ORDER BY id LIMIT 1000");
    std::string after;
    for (bool start = true;; start = false) {
      // Carries the rows out of the callback, so `visit` runs after Run has returned.
      std::optional<Rows> page;
      TW_TRY(pool_.Run(Mode::kStatement, [&](Conn& conn) -> Status {
        TW_ASSIGN(Rows rows, start ? conn.Exec(first, {}) : conn.Exec(next, {after}));
        page.emplace(std::move(rows));
        return {};
      }));
      const int n = page->Count();
      // The views given to `visit` end with this page, so a visitor must copy what it keeps.
      for (int i = 0; i < n; ++i) TW_TRY(visit(page->Bytes(i, 0), page->Bytes(i, 1)));
      if (n < kScanPage) return {};
      // A full page has just been read, so row n - 1 exists. The ID is copied because the page is
      // destroyed before the next round uses it.
      after = std::string(page->Bytes(n - 1, 0));
    }
  }

  Result<std::vector<std::string>> OwnerOrder(const Kind& kind) override {
    std::vector<std::string> out;
    // Kinds without Keys are written without a user_seq, so there is nothing to sort by.
    if (!kind.Keys) return out;
    const Statement& st = statement(kind, "owner_order", "SELECT id FROM %t ORDER BY user_seq, id");
    TW_TRY(pool_.Run(Mode::kStatement, [&](Conn& conn) -> Status {
      TW_ASSIGN(const Rows rows, conn.Exec(st, {}));
      out.reserve(static_cast<std::size_t>(rows.Count()));
      for (int i = 0; i < rows.Count(); ++i) out.emplace_back(rows.Bytes(i, 0));
      return {};
    }));
    return out;
  }

  Status Write(const Kind& kind, const std::vector<Record>& batch) override {
    const bool lookup = !kind.LookupColumn.empty();
    // The three shapes can share the name "insert" because the shape follows from the kind, and
    // the name includes its table. The ::int8 casts fix the parameter's type to the eight bytes
    // that int8() makes.
    const Statement& insert =
        !kind.Keys ? statement(kind, "insert", "INSERT INTO %t (id, data) VALUES ($1, $2)")
        : lookup   ? statement(kind, "insert",
                               "INSERT INTO %t (id, user_id, user_seq, data, " + std::string(kind.LookupColumn) +
                                   ") VALUES ($1, $2, $3::int8, $4, $5)")
                   : statement(kind, "insert",
                               "INSERT INTO %t (id, user_id, user_seq, data) VALUES ($1, $2, $3::int8, $4)");
    static constexpr Statement kGoal{"tw_admin_goal_activity",
                                     "INSERT INTO period_goal_activities (period_id, activity_id, seq) "
                                     "VALUES ($1, $2, nextval('index_seq'))"};
    // One transaction spans the batch, and the first statement to fail ends the loop with its
    // error.
    return pool_.Run(Mode::kTransaction, [&](Conn& conn) -> Status {
      for (const Record& r : batch) {
        // Must choose the same shape as `insert` above. A kind with a LookupColumn needs Keys too,
        // or five values would go to a statement with two parameters.
        if (lookup) {
          TW_TRY(done(conn.Exec(insert, {r.Key, r.Keys.Owner, int8(r.OwnerRank), r.Value, r.Keys.Lookup})));
        } else if (kind.Keys) {
          TW_TRY(done(conn.Exec(insert, {r.Key, r.Keys.Owner, int8(r.OwnerRank), r.Value})));
        } else {
          TW_TRY(done(conn.Exec(insert, {r.Key, r.Value})));
        }
        if (!kind.HasGoalActivities) continue;
        for (const std::string& a : r.Keys.GoalActivities) TW_TRY(done(conn.Exec(kGoal, {r.Key, a})));
      }
      return {};
    });
  }

  // The ranks were written with the records; later inserts must number after them.
  Status IndexOwners(const Kind& kind, const std::vector<std::pair<std::string, std::string>>&) override {
    if (!kind.Keys) return {};
    // setval takes the larger of the highest rank and the sequence's present value, so the
    // sequence isn't set back behind numbers that kGoal has already drawn from it. With a top rank
    // of 40 and a last value of 55 it stays at 55; with a top rank of 90 it moves to 90. An empty
    // table counts as 1.
    const Statement& st = statement(
        kind, "seq", "SELECT setval('index_seq', GREATEST((SELECT coalesce(max(user_seq), 1) FROM %t), "
                     "(SELECT last_value FROM index_seq)))::int8");
    return pool_.Run(Mode::kStatement, [&](Conn& conn) -> Status { return done(conn.Exec(st, {})); });
  }

 private:
  // The statement `what` of the kind's table, with "%t" standing for the table's name.
  const Statement& statement(const Kind& kind, std::string_view what, const std::string& sql) {
    // The name alone is the cache key, and on a hit `sql` is ignored: one `what` must give the
    // same text each time for a table.
    const std::string name = "tw_admin_" + std::string(what) + "_" + std::string(kind.Table);
    if (auto it = statements_.find(name); it != statements_.end()) return it->second;
    std::string text(sql);
    // Only the first "%t" is replaced, so a text may hold just one. The table's name goes in
    // unquoted.
    if (auto at = text.find("%t"); at != std::string::npos) text.replace(at, 2, kind.Table);
    // Statement keeps bare pointers to these strings. A deque leaves its elements in place as it
    // grows, while a vector could move them and leave the pointers dangling.
    const std::string& n = texts_.emplace_back(name);
    const std::string& t = texts_.emplace_back(std::move(text));
    // Map entries stay in place as well, so Scan can hold `first` while `next` is being added.
    return statements_.emplace(name, Statement{n.c_str(), t.c_str()}).first->second;
  }

  // Declared before pool_, which is initialized through it; it also keeps the database alive for
  // as long as the reference is used.
  const std::shared_ptr<postgres::Database> db_;
  postgres::Pool& pool_;
  std::deque<std::string> texts_;  // the names and texts the statements point into
  std::map<std::string, Statement> statements_;
};

}  // namespace

std::unique_ptr<RecordStore> NewPostgresStore(std::shared_ptr<postgres::Database> db) {
  return std::make_unique<postgresStore>(std::move(db));
}

}  // namespace tidewren::admin
