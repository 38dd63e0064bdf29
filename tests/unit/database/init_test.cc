#include "database/open/open.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace tidewren::database {
namespace {

class InitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tw-db-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string File(const std::string& name) const { return (dir / name).string(); }

  std::filesystem::path dir;
};

TEST_F(InitTest, DriverNames) {
  for (const char* name : {"bolt", "boltdb"}) {
    auto db = Init({name, File(std::string(name) + ".db")});
    ASSERT_TRUE(db.has_value()) << name << ": " << db.error().Text();
    EXPECT_TRUE((*db)->Users().List().has_value());
    EXPECT_EQ(&(*db)->Users(), &(*db)->Users());  // the same repository every time
  }
  const struct {
    const char* name;
    const char* text;
  } refused[] = {
      {"Bolt", "Database driver Bolt not recognized."},
      {"bolt ", "Database driver bolt  not recognized."},
      {"", "Database driver  not recognized."},
      {"sqlite", "Database driver sqlite not recognized."},
      {"Postgres", "Database driver Postgres not recognized."},
      {"postgresql", "Database driver postgresql not recognized."},
  };
  for (const auto& r : refused) {
    auto db = Init({r.name, File("never.db")});
    ASSERT_FALSE(db.has_value()) << r.name;
    ASSERT_TRUE(db.error().IsTW());
    EXPECT_EQ(db.error().TW()->Code(), 500);
    EXPECT_EQ(db.error().TW()->Text(), r.text);
  }
  EXPECT_FALSE(std::filesystem::exists(File("never.db")));
}

// "postgres" takes the path as a connection string: a malformed one fails at once with the
// driver's own plain error, not the unknown-driver one.
TEST_F(InitTest, PostgresTakesAConnectionString) {
  auto db = Init({"postgres", "host=127.0.0.1 port"});
  ASSERT_FALSE(db.has_value());
  EXPECT_FALSE(db.error().IsTW());
  EXPECT_TRUE(db.error().Text().starts_with("postgres: ")) << db.error().Text();
}

TEST_F(InitTest, UnopenablePathFails) {
  auto db = Init({"bolt", File("no/such/dir/x.db")});
  ASSERT_FALSE(db.has_value());
  EXPECT_FALSE(db.error().IsTW());
}

// A second process cannot open a store this one holds: it gives up with "timeout" after
// the lock wait (about 5 s).
TEST_F(InitTest, SecondProcessTimesOut) {
  auto db = Init({"bolt", File("held.db")});
  ASSERT_TRUE(db.has_value());
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    auto second = Init({"bolt", File("held.db")});
    const std::string out = second ? "opened" : second.error().Text();
    (void)!write(fds[1], out.data(), out.size());
    _exit(0);  // leave the parent's store alone: no destructors in the child
  }
  close(fds[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(got, "timeout");
  // The holder still works.
  EXPECT_TRUE((*db)->Periods().List().has_value());
}

}  // namespace
}  // namespace tidewren::database
