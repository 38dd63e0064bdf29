// The edge's limits over TLS: a handshake has its own time limit inside the header's, stalled
// handshakes keep no one else waiting, the header, body and idle limits hold as over plain
// HTTP, and idle or handshaking connections make room when descriptors run out.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_reliability/edge_support.h"
#include "e2e_tls/tls_client.h"

namespace tidewren::e2e {
namespace {

using namespace std::chrono_literals;
using edge::ClosedByServer;
using edge::SecondsSince;

// The value, or a failure that ends the test.
template <class T>
T Take(std::expected<T, std::string> r) {
  if (!r) throw std::runtime_error(r.error());
  return std::move(*r);
}

constexpr const char* kTimeoutBody = R"({"error":{"code":408,"text":"Request timeout"}})";

class TlsEdge : public ::testing::Test {
 protected:
  void SetUp() override {
    auto files = MakeSelfSigned(certs_, "ec", "ec");
    ASSERT_TRUE(files) << files.error();
    server_ = std::make_unique<Server>(ServerOptions{
        .extra_yaml = "  tls:\n    cert_file: \"" + files->cert + "\"\n    key_file: \"" + files->key + "\"\n" +
                      "  timeouts:\n    header: 1500ms\n    body: 1s\n    idle: 1500ms\n    body_min_rate: 0\n"});
    ASSERT_TRUE(server_->Start());
  }
  Connection Tls() {
    auto c = ConnectTls(server_->Port());
    if (!c) throw std::runtime_error(c.error());
    return std::move(*c);
  }
  // The 408 answer, then the end of the connection.
  static void ExpectTimedOut(Connection& c) {
    Response r = Unwrap(c.ReadResponse());
    EXPECT_EQ(r.status, 408);
    EXPECT_EQ(r.body, kTimeoutBody);
    EXPECT_EQ(r.Header("Connection"), "close");
    EXPECT_EQ(Take(c.ReadUntilClose()), "");
  }

  void TearDown() override {
    if (HasFailure() && server_) std::cerr << "server's standard error:\n" << server_->Stderr();
  }

  TempDir certs_;
  std::unique_ptr<Server> server_;
};

TEST_F(TlsEdge, AStalledHandshakeIsClosedAtItsLimitAndKeepsNoOneWaiting) {
  // Nothing at all, and a handshake record begun but never finished.
  std::vector<Connection> stalled;
  for (const std::string& sent : {std::string(), std::string("\x16\x03\x01\x02\x00\x01\x00", 7)}) {
    Connection c = Take(server_->Connect());
    ASSERT_TRUE(c.SendRaw(sent));
    stalled.push_back(std::move(c));
  }
  const auto start = std::chrono::steady_clock::now();
  // Meanwhile a whole TLS exchange is served at once.
  EXPECT_EQ(Unwrap(Tls().Request("GET", "/api/user/")).status, 200);
  EXPECT_LT(SecondsSince(start), 1.0);
  for (Connection& c : stalled) {
    EXPECT_EQ(Take(c.ReadUntilClose()), "");  // no answer: there is no TLS to send it in
  }
  EXPECT_GE(SecondsSince(start), 1.3);
  EXPECT_LT(SecondsSince(start), 10);
}

TEST_F(TlsEdge, HeaderBodyAndIdleLimitsHoldOverTls) {
  // The header block must arrive whole within its limit, and a body may not stop coming.
  Connection header = Tls();
  ASSERT_TRUE(header.SendRaw("GET /api/us"));
  Connection body = Tls();
  ASSERT_TRUE(body.SendRaw("POST /api/user/login HTTP/1.1\r\nHost: x\r\nContent-Length: 40\r\n\r\n{\"user"));
  ExpectTimedOut(header);
  ExpectTimedOut(body);

  // A kept-alive connection serves within the idle limit, then is closed without an answer.
  Connection idle = Tls();
  ASSERT_EQ(Unwrap(idle.Request("GET", "/api/user/")).status, 200);
  std::this_thread::sleep_for(800ms);
  ASSERT_EQ(Unwrap(idle.Request("GET", "/api/user/")).status, 200);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Take(idle.ReadUntilClose()), "");
  EXPECT_GE(SecondsSince(start), 1.2);
}

TEST_F(TlsEdge, OutOfDescriptorsIdleAndThenHandshakingConnectionsMakeRoom) {
  // Every way a TLS connection ends, once while descriptors last (a sanitizer build needs a
  // descriptor of its own the first time it meets a kind of object).
  for (int i = 0; i < 4; ++i) {
    Connection warm = Tls();
    ASSERT_EQ(Unwrap(warm.Request("GET", "/api/user/")).status, 200);
  }
  Connection plain = Take(server_->Connect());
  ASSERT_TRUE(plain.SendRaw("GET / HTTP/1.1\r\n\r\n"));
  Take(plain.ReadUntilClose());
  std::vector<Connection> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(Tls());
    ASSERT_EQ(Unwrap(idle.back().Request("GET", "/api/user/")).status, 200);
  }
  ASSERT_TRUE(edge::CapDescriptors(server_->Pid(), 5)) << std::strerror(errno);
  std::vector<Connection> fresh;
  for (int i = 0; i < 25; ++i) {
    fresh.push_back(Tls());
    ASSERT_EQ(Unwrap(fresh.back().Request("GET", "/api/user/")).status, 200) << "client " << i;
  }
  EXPECT_TRUE(ClosedByServer(idle.front()));
  EXPECT_FALSE(ClosedByServer(idle.back()));

  // Now every descriptor held by a client that connected and never began its handshake:
  // those go once they have taken a while, and a new client is served.
  idle.clear();
  fresh.clear();
  ASSERT_TRUE(edge::CapDescriptors(server_->Pid(), 20)) << std::strerror(errno);
  std::vector<Connection> silent;
  for (int i = 0; i < 20; ++i) silent.push_back(Take(server_->Connect()));
  std::this_thread::sleep_for(600ms);  // older than a client just accepted
  EXPECT_EQ(Unwrap(Tls().Request("GET", "/api/user/")).status, 200);
  EXPECT_TRUE(server_->Running());
}

}  // namespace
}  // namespace tidewren::e2e
