// A writer killed mid-stream loses nothing it reported committed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "database/drivers/bolt/db.h"
#include "temp_dir.h"

namespace tidewren::bolt {
namespace {

using testing::TempDir;

TEST(Crash, EveryReportedCommitSurvivesSigkill) {
  TempDir dir;
  const std::string path = dir.File("crash.db");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    auto db = Init({"bolt", path});
    if (!db) _exit(2);
    for (int i = 0;; ++i) {
      const std::string id = "user" + std::to_string(i);
      if (!(*db)->Users().Save({id, id, std::string(100, 'h')})) _exit(3);
      const std::string line = id + "\n";
      if (write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(4);
    }
  }
  close(fds[1]);
  std::FILE* in = fdopen(fds[0], "r");
  ASSERT_NE(in, nullptr);
  std::vector<std::string> reported;
  char line[64];
  while (reported.size() < 300 && std::fgets(line, sizeof line, in)) {
    reported.emplace_back(line, std::strlen(line) - 1);
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
  // Lines written before the kill are reports of commits too.
  while (std::fgets(line, sizeof line, in)) {
    const std::size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] == '\n') reported.emplace_back(line, n - 1);
  }
  std::fclose(in);
  ASSERT_GE(reported.size(), 300u);

  auto db = Init({"bolt", path});
  ASSERT_TRUE(db.has_value()) << db.error().Text();
  for (const std::string& id : reported) {
    auto u = (*db)->Users().FindID(id);
    ASSERT_TRUE(u.has_value()) << id;
    EXPECT_EQ(u->Name, id);
  }
  auto all = (*db)->Users().List();
  ASSERT_TRUE(all.has_value());
  EXPECT_GE(all->size(), reported.size());
  EXPECT_TRUE((*db)->Users().Save({"after", "after", std::nullopt}).has_value());
}

}  // namespace
}  // namespace tidewren::bolt
