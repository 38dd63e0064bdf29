// Respond: the one place that turns errors into answers, and its log line for a 500.
#include "api/respond.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tidewren::api {
namespace {

using twerrors::Error;
using twerrors::New;
using twerrors::NotFound;
using twerrors::PlainKind;

// Captures what the process logger writes to standard error while alive.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    file_ = std::tmpfile();
    dup2(fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    std::fclose(file_);
  }
  std::string Text() {
    std::fflush(stderr);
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
  // The reference: "E" and 15 of [0-9a-z].
  const std::string body = c.Body();
  const std::string head = R"({"error":{"code":500,"text":"Internal server error: ref )";
  ASSERT_EQ(body.size(), head.size() + 16 + 3) << body;
  ASSERT_EQ(body.substr(0, head.size()), head) << body;
  ASSERT_EQ(body.substr(body.size() - 3), R"("}})") << body;
  const std::string ref = body.substr(head.size(), 16);
  EXPECT_EQ(ref[0], 'E');
  EXPECT_EQ(ref.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz", 1), std::string::npos) << ref;
  EXPECT_EQ(c.Status(), 500);
  // The log line: the local date and time, then the reference and the error's text.
  const std::string logged = cap.Text();
  const std::string stamp = "0000/00/00 00:00:00 ";
  ASSERT_GE(logged.size(), stamp.size()) << logged;
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    if (stamp[i] == '0') {
      EXPECT_TRUE(logged[i] >= '0' && logged[i] <= '9') << logged;
    } else {
      EXPECT_EQ(logged[i], stamp[i]) << logged;
    }
  }
  EXPECT_EQ(logged.substr(stamp.size()), "Internal Server Error " + ref + " -- disk on fire <T>\n");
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
}  // namespace tidewren::api
