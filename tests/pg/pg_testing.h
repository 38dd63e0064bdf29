// Test support for the PostgreSQL driver.
//
// TIDEWREN_TEST_PG holds the connection string of a database the tests may use freely
// (scripts/pg-cluster.sh start prints it). Each test works in a schema of its own, made
// fresh and dropped afterwards, selected through the connection string's search_path.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tidewren::pgtest {

// The connection string in TIDEWREN_TEST_PG, or none when it is unset or empty.
std::optional<std::string> TestDatabase();

// `conninfo` (either form) in key=value form with `key` set to `value`.
std::expected<std::string, std::string> WithSetting(const std::string& conninfo, const std::string& key,
                                                    const std::string& value);

// The value of `key` in `conninfo`, or none when it is not set there.
std::optional<std::string> Setting(const std::string& conninfo, const std::string& key);

// One connection for raw statements; every statement runs on its own (autocommit).
class Session {
 public:
  static std::expected<Session, std::string> Open(const std::string& conninfo);
  Session(Session&& other) noexcept;
  Session& operator=(Session&&) = delete;
  ~Session();

  // Runs `sql` with text parameters; gives the rows' first columns as text ("" for NULL).
  std::expected<std::vector<std::string>, std::string> Query(const std::string& sql,
                                                             const std::vector<std::string>& params = {});

 private:
  explicit Session(void* conn) : conn_(conn) {}
  void* conn_;
};

// A schema made fresh on the test database, dropped with everything in it on destruction.
class Schema {
 public:
  // Fails when TIDEWREN_TEST_PG is unset or the schema cannot be made.
  static std::expected<Schema, std::string> Create();
  Schema(Schema&& other) noexcept;
  Schema& operator=(Schema&&) = delete;
  ~Schema();

  const std::string& Name() const { return name_; }
  // The connection string that works in this schema.
  const std::string& Conninfo() const { return conninfo_; }

 private:
  Schema() = default;
  std::string base_;
  std::string name_;
  std::string conninfo_;
};

}  // namespace tidewren::pgtest
