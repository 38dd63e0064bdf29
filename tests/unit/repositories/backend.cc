#include "backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "database/drivers/bolt/db.h"
#include "database/drivers/postgres/db.h"
#include "pg/pg_testing.h"
#include "support/fake_database.h"

namespace tidewren::repotest {

namespace {

using namespace std::chrono_literals;

// The embedded store in a file of a fresh temp dir.
class boltBackend final : public Backend {
 public:
  boltBackend() {
    // mkdtemp overwrites the X's in place, so the path has to be a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tw-repo-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    dir_ = tmpl;
  }
  ~boltBackend() override {
    // Let go of the store before its file is deleted. The error_code overload below reports a
    // failed removal without throwing, which a destructor must not do.
    Close();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::shared_ptr<database::Database> Open() override {
    auto s = bolt::kv::Store::Open((dir_ / "repo.db").string(), 0700, 1s);
    if (!s) {
      ADD_FAILURE() << s.error().Text();
      return nullptr;
    }
    store_ = *s;
    auto users = bolt::newUserRepository(store_);
    auto sessions = bolt::newUserSessionRepository(store_);
    auto periods = bolt::newPeriodRepository(store_);
    auto activities = bolt::newActivityRepository(store_);
    auto tokens = bolt::newTokenRepository(store_);
    auto accounts = bolt::newAccountRepository(store_);
    auto keys = bolt::newKeyRepository(store_);
    if (!users || !sessions || !periods || !activities || !tokens || !accounts || !keys) {
      ADD_FAILURE() << "repositories could not be made";
      return nullptr;
    }
    return std::make_shared<bolt::Database>(store_, std::move(*users), std::move(*sessions), std::move(*activities),
                                            std::move(*periods), std::move(*tokens), std::move(*accounts),
                                            std::move(*keys));
  }

  // Gives up this backend's reference only; the store object lives on until the Database from Open
  // is gone too.
  void Close() override { store_.reset(); }

  // Dereferences store_, so it may be called only between a successful Open and Close.
  std::string Raw(std::string_view kind, std::string_view id) override {
    std::string out = "<none>";
    auto st = store_->View([&](bolt::kv::Tx& tx) -> twerrors::Status {
      auto b = tx.RootBucket(kind);
      if (!b) return twerrors::Fail(b.error());
      auto v = (*b)->Get(id);
      if (!v) return twerrors::Fail(v.error());
      if (*v) out = std::string(**v);
      return {};
    });
    EXPECT_TRUE(st.has_value()) << st.error().Text();
    return out;
  }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<bolt::kv::Store> store_;
};

// A fresh schema on the test database; Raw shows the payload with its row version.
class postgresBackend final : public Backend {
 public:
  explicit postgresBackend(pgtest::Schema schema) : schema_(std::move(schema)) {}

  std::shared_ptr<database::Database> Open() override {
    auto db = postgres::Init({"postgres", schema_.Conninfo()});
    if (!db) {
      ADD_FAILURE() << db.error().Text();
      return nullptr;
    }
    return *db;
  }

  // Nothing to drop: Open keeps no reference to the Database, and session_ is a connection of
  // Raw's own.
  void Close() override {}

  std::string Raw(std::string_view kind, std::string_view id) override {
    const std::string table = kind == "User"          ? "users"
                              : kind == "UserSession" ? "user_sessions"
                              : kind == "Activity"    ? "activities"
                              : kind == "Token"       ? "tokens"
                                                      : "periods";
    // Opened on first use and kept for later calls. Being separate from the driver's connections,
    // it sees only what they have committed.
    if (!session_) {
      auto s = pgtest::Session::Open(schema_.Conninfo());
      if (!s) {
        ADD_FAILURE() << s.error();
        return "";
      }
      session_.emplace(std::move(*s));
    }
    // xmin is the transaction that wrote this row version, so writing the same payload again still
    // changes the text, say from "7b7d @812" to "7b7d @815". A table name cannot be a query
    // parameter; it comes from the fixed names above.
    auto rows = session_->Query("SELECT encode(data, 'hex') || ' @' || xmin FROM " + table +
                                    " WHERE id = convert_to($1, 'UTF8')",
                                {std::string(id)});
    if (!rows) {
      ADD_FAILURE() << rows.error();
      return "";
    }
    return rows->empty() ? "<none>" : rows->front();
  }

 private:
  // Declared before session_, so the session is destroyed first.
  pgtest::Schema schema_;
  std::optional<pgtest::Session> session_;
};

// The in-memory fake: one Database for the whole test, its state kept across a reopen.
class fakeBackend final : public Backend {
 public:
  std::shared_ptr<database::Database> Open() override { return db_; }
  void Close() override {}
  std::string Raw(std::string_view, std::string_view) override { return ""; }
  bool StoredForm() const override { return false; }

 private:
  std::shared_ptr<database::Database> db_ = std::make_shared<testing::FakeDatabase>();
};

}  // namespace

void StoreTest::SetUp() {
  std::string skip;
  backend = MakeBackend(GetParam(), skip);
  if (!backend && !skip.empty()) GTEST_SKIP() << skip;
  ASSERT_TRUE(backend);
  db = backend->Open();
  ASSERT_TRUE(db);
}

void StoreTest::TearDown() {
  db.reset();
  if (backend) backend->Close();
}

void StoreTest::Reopen() {
  db.reset();
  backend->Close();
  db = backend->Open();
  ASSERT_TRUE(db);
}

std::unique_ptr<Backend> MakeBackend(const std::string& driver, std::string& skip) {
  if (driver == "fake") return std::make_unique<fakeBackend>();
  if (driver == "bolt") return std::make_unique<boltBackend>();
  if (!pgtest::TestDatabase()) {
    skip = "TIDEWREN_TEST_PG is not set (scripts/pg-cluster.sh start gives one)";
    return nullptr;
  }
  auto schema = pgtest::Schema::Create();
  if (!schema) {
    ADD_FAILURE() << schema.error();
    return nullptr;
  }
  return std::make_unique<postgresBackend>(std::move(*schema));
}

}  // namespace tidewren::repotest
