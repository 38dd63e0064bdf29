// A logged-in API client for the activity and period end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/harness.h"

namespace tidewren::e2e {

using nlohmann::json;

// A response whose transport failed shows up as status 0 with the error as body.
inline Response Unwrap(std::expected<Response, std::string> r) {
  if (r) return std::move(*r);
  Response failed;
  failed.body = "transport: " + r.error();
  return failed;
}

// The body parsed as JSON, or a string value holding the text when it does not parse.
inline json Parse(const Response& r) {
  json v = json::parse(r.body, nullptr, false);
  return v.is_discarded() ? json(r.body) : v;
}

// The JSON error body the service answers for a TWError.
inline json ErrorBody(int code, const std::string& text) { return {{"error", {{"code", code}, {"text", text}}}}; }

// One registered, logged-in user talking to `server`. Each request goes on a fresh
// connection, so clients may be used from several threads at once.
class Client {
 public:
  // Registers a user with a name unique to this test process and logs it in.
  Client(const Server& server, const std::string& prefix) : server_(server) {
    static std::atomic<int> counter{0};
    name_ = prefix + std::to_string(counter++);
    const std::string body = json{{"username", name_}, {"password", "secret12"}}.dump();
    Response reg = Unwrap(server_.Request("POST", "/api/user/register", body));
    EXPECT_EQ(reg.status, 200) << reg.body;
    Response login = Unwrap(server_.Request("POST", "/api/user/login", body));
    EXPECT_EQ(login.status, 200) << login.body;
    jar_.Update(login);
    EXPECT_NE(jar_.Session(), "") << "no session cookie";
  }

  const std::string& ID() const { return name_; }
  // The session cookie's value, for requests written by hand.
  std::string Session() const { return jar_.Session(); }

  Response Call(const std::string& method, const std::string& path, const std::string& body = "") const {
    return Unwrap(server_.Request(method, path, body, jar_.With()));
  }
  // With more request headers.
  Response Call(const std::string& method, const std::string& path, const std::string& body,
                const Headers& headers) const {
    return Unwrap(server_.Request(method, path, body, jar_.With(headers)));
  }
  Response Call(const std::string& method, const std::string& path, const char* body) const {
    return Call(method, path, std::string(body));
  }
  Response Call(const std::string& method, const std::string& path, const json& body) const {
    return Call(method, path, body.dump());
  }

  // The answer's JSON body; fails the test unless the status is `status`.
  json Ok(const std::string& method, const std::string& path, const json& body = nullptr, int status = 200) const {
    Response r = body.is_null() ? Call(method, path) : Call(method, path, body);
    EXPECT_EQ(r.status, status) << method << " " << path << ": " << r.body;
    return Parse(r);
  }

 private:
  const Server& server_;
  std::string name_;
  CookieJar jar_;
};

// A server shared by the tests of one suite; every test works with users of its own.
class SharedServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new Server();
    auto started = server_->Start();
    ASSERT_TRUE(started) << started.error();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_ && server_->Running()) << "server not running";
  }

  static const Server& server() { return *server_; }

 private:
  static inline Server* server_ = nullptr;
};

}  // namespace tidewren::e2e
