#include "twerrors/respond.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

namespace tidewren::twerrors {
namespace {

// Captures what the process logger writes to standard error while alive.
class StderrCapture {
 public:
  StderrCapture() {
    // Output still buffered from before the test has to leave through the real descriptor, or it
    // would land in the capture.
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    file_ = std::tmpfile();
    dup2(fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() {
    // Standard error is put back before the saved duplicate and the temporary file are closed, so
    // descriptor 2 stays usable throughout.
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    std::fclose(file_);
  }
  std::string Text() {
    std::fflush(stderr);
    // The file position is shared with descriptor 2 through dup2. Reading on to the end leaves it
    // at the end, so later log output is appended.
    std::rewind(file_);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    return out;
  }

 private:
  int saved_;
  std::FILE* file_;
};

web::Context NewContext() { return web::Context(web::Request{}); }

TEST(Respond, TWErrorAnswersItsOwnStatusWithoutLogging) {
  StderrCapture cap;
  auto c = NewContext();
  Respond(c, NotFound("Period"));
  EXPECT_EQ(c.Status(), 404);
  EXPECT_EQ(c.ContentType(), "application/json; charset=utf-8");
  EXPECT_EQ(c.Body(), R"({"error":{"code":404,"text":"Period not found"}})");
  EXPECT_EQ(cap.Text(), "");
}

TEST(Respond, FaultsAnswer500WithALoggedReference) {
  StderrCapture cap;
  auto c = NewContext();
  Respond(c, Error::Plain("disk on fire <T>"));
  std::smatch m;
  std::string body = c.Body();
  ASSERT_TRUE(std::regex_match(body, m, std::regex(R"re(\{"error":\{"code":500,"text":"Internal server error: ref (E[0-9a-z]{15})"\}\})re")))
      << body;
  std::string ref = m[1];
  EXPECT_EQ(c.Status(), 500);
  std::string logged = cap.Text();
  EXPECT_TRUE(std::regex_match(logged, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Internal Server Error )" + ref +
                                                  R"( -- disk on fire <T>\n)")))
      << logged;
}

TEST(Respond, TWErrorOf500LogsItsTextFormAndHidesIt) {
  StderrCapture cap;
  auto c1 = NewContext();
  auto c2 = NewContext();
  Respond(c1, New(500, "Database driver x not recognized."));
  Respond(c2, New(500, "Database driver x not recognized."));
  EXPECT_EQ(c1.Body().find("not recognized"), std::string::npos);
  EXPECT_NE(c1.Body(), c2.Body());  // every 500 has a reference of its own
  EXPECT_NE(cap.Text().find("-- twerror: Database driver x not recognized. (Suggested status code: 500)"),
            std::string::npos);
}

TEST(Respond, NumberConversionIs400) {
  auto c = NewContext();
  Respond(c, Error::Plain("invalid syntax", PlainKind::kNumberConversion));
  EXPECT_EQ(c.Status(), 400);
  EXPECT_EQ(c.Body(), R"({"error":{"code":400,"text":"invalid syntax"}})");
}

}  // namespace
}  // namespace tidewren::twerrors
