// A PostgreSQL database seen record by record.
#include "database/drivers/postgres/record_store.h"

#include <deque>
#include <map>

#include "database/drivers/postgres/conn.h"
#include "database/drivers/postgres/records.h"
#include "twerrors/try.h"

namespace tidewren::postgres {

namespace {

using database::Record;
using database::RecordKind;

// Where the database keeps one kind of record.
struct layout {
  std::string_view table;
  bool owned = false;  // listed by owner: the columns user_id and user_seq
  bool goals = false;  // listed by goal activity in period_goal_activities
  std::string_view lookupColumn = {};  // found by a unique key held in this column
  std::string_view keyColumn = "id";     // the record's key
  std::string_view valueColumn = "data";  // its bytes
};

layout layoutOf(RecordKind kind) {
  switch (kind) {
    case RecordKind::kUsers: return {"users"};
    case RecordKind::kSessions: return {"user_sessions", true};
    case RecordKind::kActivities: return {"activities", true};
    case RecordKind::kPeriods: return {"periods", true, true};
    case RecordKind::kTokens: return {"tokens", true, false, "hash"};
    case RecordKind::kAccounts: return {"account_states", false, false, {}, "user_id"};
    case RecordKind::kSessionStamps: return {"session_epochs", false, false, {}, "session_id", "stamp"};
    case RecordKind::kTokenStamps: return {"token_epochs", false, false, {}, "token_id", "stamp"};
    case RecordKind::kInvites: return {"invites", false, false, {}, "hash"};
  }
  return {};
}

// Rows read per statement while scanning.
constexpr int kScanPage = 1000;

class recordStore final : public database::RecordStore {
 public:
  explicit recordStore(std::shared_ptr<Database> db) : db_(std::move(db)), pool_(db_->Connections()) {}

  Result<bool> Has(RecordKind kind) override {
    static constexpr Statement kHas{"tw_admin_has",
                                    "SELECT (to_regclass(quote_ident($1::text)) IS NOT NULL)::int4"};
    bool has = false;
    TW_TRY(pool_.Run(Mode::kStatement, [&](Conn& conn) -> Status {
      TW_ASSIGN(const Rows rows, conn.Exec(kHas, {layoutOf(kind).table}));
      has = rows.Int(0, 0) != 0;
      return {};
    }));
    return has;
  }

  Result<std::uint64_t> Count(RecordKind kind) override {
    const Statement& st = statement(layoutOf(kind), "count", "SELECT count(*)::int8 FROM %t");
    std::uint64_t n = 0;
    TW_TRY(pool_.Run(Mode::kStatement, [&](Conn& conn) -> Status {
      TW_ASSIGN(const Rows rows, conn.Exec(st, {}));
      n = static_cast<std::uint64_t>(rows.Int(0, 0));
      return {};
    }));
    return n;
  }

  Status Scan(RecordKind kind, const std::function<Status(std::string_view, std::string_view)>& visit) override {
    const layout l = layoutOf(kind);
    const Statement& first = statement(l, "scan_first", "SELECT %k, %v FROM %t ORDER BY %k LIMIT 1000");
    const Statement& next = statement(l, "scan_next", "SELECT %k, %v FROM %t WHERE %k > $1 ORDER BY %k LIMIT 1000");
    std::string after;
    for (bool start = true;; start = false) {
      std::optional<Rows> page;
      TW_TRY(pool_.Run(Mode::kStatement, [&](Conn& conn) -> Status {
        TW_ASSIGN(Rows rows, start ? conn.Exec(first, {}) : conn.Exec(next, {after}));
        page.emplace(std::move(rows));
        return {};
      }));
      const int n = page->Count();
      for (int i = 0; i < n; ++i) TW_TRY(visit(page->Bytes(i, 0), page->Bytes(i, 1)));
      if (n < kScanPage) return {};
      after = std::string(page->Bytes(n - 1, 0));
    }
  }

  Result<std::vector<std::string>> OwnerOrder(RecordKind kind) override {
    std::vector<std::string> out;
    const layout l = layoutOf(kind);
    if (!l.owned) return out;
    const Statement& st = statement(l, "owner_order", "SELECT id FROM %t ORDER BY user_seq, id");
    TW_TRY(pool_.Run(Mode::kStatement, [&](Conn& conn) -> Status {
      TW_ASSIGN(const Rows rows, conn.Exec(st, {}));
      out.reserve(static_cast<std::size_t>(rows.Count()));
      for (int i = 0; i < rows.Count(); ++i) out.emplace_back(rows.Bytes(i, 0));
      return {};
    }));
    return out;
  }

  Status Write(RecordKind kind, const std::vector<Record>& batch) override {
    const layout l = layoutOf(kind);
    const bool lookup = !l.lookupColumn.empty();
    const Statement& insert =
        !l.owned ? statement(l, "insert", "INSERT INTO %t (%k, %v) VALUES ($1, $2)")
        : lookup ? statement(l, "insert",
                             "INSERT INTO %t (id, user_id, user_seq, data, " + std::string(l.lookupColumn) +
                                 ") VALUES ($1, $2, $3::int8, $4, $5)")
                 : statement(l, "insert", "INSERT INTO %t (id, user_id, user_seq, data) VALUES ($1, $2, $3::int8, $4)");
    static constexpr Statement kGoal{"tw_admin_goal_activity",
                                     "INSERT INTO period_goal_activities (period_id, activity_id, seq) "
                                     "VALUES ($1, $2, nextval('index_seq'))"};
    return pool_.Run(Mode::kTransaction, [&](Conn& conn) -> Status {
      for (const Record& r : batch) {
        const std::string rank = int8Param(static_cast<std::uint64_t>(r.OwnerRank));
        if (lookup) {
          TW_TRY(done(conn.Exec(insert, {r.Key, r.Keys.Owner, rank, r.Value, r.Keys.Lookup})));
        } else if (l.owned) {
          TW_TRY(done(conn.Exec(insert, {r.Key, r.Keys.Owner, rank, r.Value})));
        } else {
          TW_TRY(done(conn.Exec(insert, {r.Key, r.Value})));
        }
        if (!l.goals) continue;
        for (const std::string& a : r.Keys.GoalActivities) TW_TRY(done(conn.Exec(kGoal, {r.Key, a})));
      }
      return {};
    });
  }

  // The ranks were written with the records; later inserts must number after them.
  Status IndexOwners(RecordKind kind, const std::vector<std::pair<std::string, std::string>>&) override {
    const layout l = layoutOf(kind);
    if (!l.owned) return {};
    const Statement& st = statement(
        l, "seq", "SELECT setval('index_seq', GREATEST((SELECT coalesce(max(user_seq), 1) FROM %t), "
                  "(SELECT last_value FROM index_seq)))::int8");
    return pool_.Run(Mode::kStatement, [&](Conn& conn) -> Status { return done(conn.Exec(st, {})); });
  }

 private:
  // The statement `what` of the kind's table, with "%t" standing for the table's name, "%k"
  // for its key column and "%v" for its value column.
  const Statement& statement(const layout& l, std::string_view what, const std::string& sql) {
    const std::string name = "tw_admin_" + std::string(what) + "_" + std::string(l.table);
    if (auto it = statements_.find(name); it != statements_.end()) return it->second;
    std::string text(sql);
    for (const auto& [mark, with] : {std::pair{"%t", l.table}, {"%k", l.keyColumn}, {"%v", l.valueColumn}}) {
      for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + with.size())) {
        text.replace(at, 2, with);
      }
    }
    const std::string& n = texts_.emplace_back(name);
    const std::string& t = texts_.emplace_back(std::move(text));
    return statements_.emplace(name, Statement{n.c_str(), t.c_str()}).first->second;
  }

  const std::shared_ptr<Database> db_;
  Pool& pool_;
  std::deque<std::string> texts_;  // the names and texts the statements point into
  std::map<std::string, Statement> statements_;
};

}  // namespace

std::unique_ptr<database::RecordStore> NewRecordStore(std::shared_ptr<Database> db) {
  return std::make_unique<recordStore>(std::move(db));
}

}  // namespace tidewren::postgres
