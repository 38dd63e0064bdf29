// The export's spool: bytes come back in order across its memory and its file, which leaves
// no name behind, and a drained spool takes a new run.
#include "api/spool.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace tidewren::api {
namespace {

TEST(Spool, GivesBackWhatWasAppendedInOrderAcrossMemoryAndFile) {
  char dir[] = "/tmp/tw-spool-test-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  ASSERT_EQ(::setenv("TMPDIR", dir, 1), 0);
  Spool spool(100);
  for (std::size_t total : {50u, 100u, 101u, 5000u}) {  // within, at and past the memory bound
    SCOPED_TRACE(total);
    std::string sent;
    for (std::size_t i = 0; sent.size() < total; ++i) {
      std::string part(std::min<std::size_t>(1 + i % 37, total - sent.size()), static_cast<char>('a' + i % 26));
      ASSERT_TRUE(spool.Append(part));
      sent += part;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir));  // the file, if any, has no name
    std::string got;
    while (!spool.Drained()) {
      ASSERT_TRUE(spool.ReadInto(got, 33));
      ASSERT_LE(got.size(), sent.size());
    }
    EXPECT_EQ(got, sent);
  }
  ::unsetenv("TMPDIR");
  std::filesystem::remove(dir);
}

}  // namespace
}  // namespace tidewren::api
