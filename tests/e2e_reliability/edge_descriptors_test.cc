// Out of descriptors: the server closes its oldest idle keep-alive connections to admit new
// clients, and with none idle the oldest connections that have not finished a request head;
// with neither it sheds the clients waiting to be accepted instead of leaving them hanging,
// and never spins.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_reliability/edge_support.h"

namespace tidewren::e2e {
namespace {

using namespace std::chrono_literals;
using edge::ClosedByServer;
using edge::OpenDescriptors;
using edge::WaitFor;

class EdgeDescriptors : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    // Every kind of request once while descriptors last (a sanitizer build needs a descriptor
    // of its own the first time it meets a kind of object).
    for (int i = 0; i < 4; ++i) ASSERT_EQ(Unwrap(server_.Request("GET", "/api/user/")).status, 200);
  }

  // Leaves the running server exactly `spare` descriptors beyond those it holds now.
  void CapDescriptors(int spare) { ASSERT_TRUE(edge::CapDescriptors(server_.Pid(), spare)) << std::strerror(errno); }

  Server server_{ServerOptions{.extra_yaml = "  timeouts:\n    header: 30s\n    idle: 5m\n    body_min_rate: 0\n"}};
};

TEST_F(EdgeDescriptors, OldestIdleConnectionsMakeRoomForNewClients) {
  // Sixty idle keep-alive connections, oldest first, while the server has 5 descriptors more.
  constexpr int kIdle = 60;
  std::vector<Connection> idle;
  for (int i = 0; i < kIdle; ++i) {
    auto c = server_.Connect();
    ASSERT_TRUE(c) << c.error();
    ASSERT_EQ(Unwrap(c->Request("GET", "/api/user/")).status, 200);
    idle.push_back(std::move(*c));
  }
  CapDescriptors(5);

  // Forty new clients, one after the other, each staying: more than the descriptors left, and
  // each is served.
  // (The processor time this takes is measured by bench/edge_cpu.cc.)
  std::vector<Connection> fresh;
  for (int i = 0; i < 40; ++i) {
    auto c = server_.Connect();
    ASSERT_TRUE(c) << c.error();
    Response r = Unwrap(c->Request("GET", "/api/user/"));
    ASSERT_EQ(r.status, 200) << "client " << i << ": " << r.body;
    fresh.push_back(std::move(*c));
  }

  // The ones closed to make room were the oldest: the newest idle connections still serve.
  int closed = 0;
  for (const Connection& c : idle) closed += ClosedByServer(c) ? 1 : 0;
  EXPECT_GE(closed, 30);
  EXPECT_TRUE(ClosedByServer(idle.front()));
  EXPECT_FALSE(ClosedByServer(idle.back()));
  EXPECT_EQ(Unwrap(idle.back().Request("GET", "/api/user/")).status, 200);
  EXPECT_TRUE(server_.Running());
}

TEST_F(EdgeDescriptors, WithNothingIdleUnfinishedHeadsAreClosedOldestFirst) {
  // Every descriptor goes to a connection in the middle of its header, opened one after the
  // other: none is idle.
  constexpr int kBusy = 8;
  CapDescriptors(kBusy);
  std::vector<Connection> heads;
  for (int i = 0; i < kBusy; ++i) {
    auto c = server_.Connect();
    ASSERT_TRUE(c) << c.error();
    ASSERT_TRUE(c->SendRaw("GET /api/user/ HTTP/1.1\r\n"));
    heads.push_back(std::move(*c));
    std::this_thread::sleep_for(20ms);  // a clear order
  }
  std::this_thread::sleep_for(200ms);

  // New clients, one after the other and each staying, are served: each costs the oldest head.
  constexpr int kNew = 3;
  std::vector<Connection> fresh;
  for (int i = 0; i < kNew; ++i) {
    auto c = server_.Connect();
    ASSERT_TRUE(c) << c.error();
    Response r = Unwrap(c->Request("GET", "/api/user/"));
    ASSERT_EQ(r.status, 200) << "client " << i << ": " << r.body;
    fresh.push_back(std::move(*c));
  }
  // Those closed were the oldest (a descriptor the server let go of meanwhile may have spared
  // one); the newer ones finish their request as if nothing happened.
  std::this_thread::sleep_for(100ms);
  int closed = 0;
  while (closed < kBusy && ClosedByServer(heads[closed])) ++closed;
  EXPECT_GE(closed, kNew - 1);
  EXPECT_LE(closed, kNew);
  for (int i = closed; i < kBusy; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(ClosedByServer(heads[i]));
    ASSERT_TRUE(heads[i].SendRaw("Host: x\r\n\r\n"));
    EXPECT_EQ(Unwrap(heads[i].ReadResponse()).status, 200);
  }
  EXPECT_TRUE(server_.Running());
}

TEST_F(EdgeDescriptors, WithNothingIdleWaitingClientsAreShedNotLeftHanging) {
  // Every descriptor goes to a connection in the middle of its body: none is idle, none is
  // in a request head.
  CapDescriptors(8);
  const std::string body = json{{"username", "nobody"}, {"password", "secret12"}}.dump();
  const std::string head = "POST /api/user/login HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  std::vector<Connection> busy;
  for (int i = 0; i < 8; ++i) {
    auto c = server_.Connect();
    ASSERT_TRUE(c) << c.error();
    ASSERT_TRUE(c->SendRaw(head));
    // The server has read the whole head once it asks for the body.
    ASSERT_EQ(Unwrap(c->ReadResponse()).status, 100);
    ASSERT_TRUE(c->SendRaw(body.substr(0, 5)));
    busy.push_back(std::move(*c));
  }

  // Clients beyond that are accepted and closed soon, without an answer (and without the
  // accept loop spinning: its processor time is measured by bench/edge_cpu.cc).
  std::vector<Connection> late;
  for (int i = 0; i < 5; ++i) {
    auto c = server_.Connect();  // the kernel's listen queue takes it
    ASSERT_TRUE(c) << c.error();
    ASSERT_TRUE(c->SendRaw("GET /api/user/ HTTP/1.1\r\nHost: x\r\n\r\n"));
    late.push_back(std::move(*c));
  }
  for (Connection& c : late) {
    auto got = c.ReadUntilClose();
    EXPECT_TRUE(!got || got->empty()) << *got;  // closed, or reset: no answer either way
  }

  // Once the busy connections finish, new clients are served again. (The limit is lifted
  // first: UndefinedBehaviorSanitizer's checks of the login path need descriptors of their
  // own, and the busy connections were kept through the shedding whatever the limit now.)
  CapDescriptors(64);
  for (Connection& c : busy) {
    ASSERT_TRUE(c.SendRaw(body.substr(5)));
    EXPECT_EQ(Unwrap(c.ReadResponse()).status, 403);  // the login's own answer: no such user
    c.Close();
  }
  EXPECT_TRUE(WaitFor([&] { return Unwrap(server_.Request("GET", "/api/user/")).status == 200; }, 10s));
  EXPECT_TRUE(server_.Running());
}

}  // namespace
}  // namespace tidewren::e2e
