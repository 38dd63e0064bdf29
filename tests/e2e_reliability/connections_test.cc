// Connections: the server holds 5,000 idle keep-alive connections while another client's
// requests keep being answered; and when it runs out of descriptors it does not crash, and
// serves the connections that waited by closing the ones left idle.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "e2e_api/client.h"

namespace tidewren::e2e {
namespace {

constexpr int kIdleConnections = 5000;

// Sets this process's descriptor limits: the soft one to `soft`, the hard one to at least
// `hard` (raising it needs root). A server started afterwards inherits them.
bool setDescriptorLimits(rlim_t soft, rlim_t hard) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
  lim.rlim_max = std::max(lim.rlim_max, hard);
  lim.rlim_cur = std::min(soft, lim.rlim_max);
  return ::setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

// The soft and hard "Max open files" of a process, as /proc shows them.
std::pair<std::string, std::string> fileLimits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream fields(line.substr(std::string_view("Max open files").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

// The number of descriptors the process has open.
int openDescriptors(pid_t pid) {
  std::error_code ec;
  int n = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++n;
  }
  return n;
}

// One request whose answer is `{}`: GET /api/user/ without a session.
Response askWhoAmI(Connection& c) { return Unwrap(c.Request("GET", "/api/user/")); }

TEST(Connections, FiveThousandIdleKeepAliveConnectionsAndServingGoesOn) {
  // The server starts with a soft limit far below what it needs and raises it to the hard one.
  constexpr rlim_t kNeeded = kIdleConnections + 512;
  ASSERT_TRUE(setDescriptorLimits(1024, kNeeded)) << "cannot raise the hard descriptor limit";
  Server server;
  ASSERT_TRUE(server.Start());
  const auto [soft, hard] = fileLimits(server.Pid());
  EXPECT_EQ(soft, hard);
  ASSERT_TRUE(setDescriptorLimits(kNeeded, kNeeded)) << "cannot raise the descriptor limit";

  // Each connection is opened, makes one request and then stays open, idle.
  constexpr int kOpeners = 8;
  std::vector<std::vector<Connection>> held(kOpeners);
  std::vector<std::thread> openers;
  for (int t = 0; t < kOpeners; ++t) {
    openers.emplace_back([&, t] {
      for (int i = t; i < kIdleConnections; i += kOpeners) {
        auto c = server.Connect();
        ASSERT_TRUE(c) << "connection " << i << ": " << c.error();
        Response r = askWhoAmI(*c);
        ASSERT_EQ(r.status, 200) << r.body;
        held[t].push_back(std::move(*c));
      }
    });
  }
  for (std::thread& t : openers) t.join();
  if (HasFatalFailure()) return;
  const int server_descriptors = openDescriptors(server.Pid());
  EXPECT_GE(server_descriptors, kIdleConnections);
  std::cout << "the server holds " << server_descriptors << " descriptors for " << kIdleConnections
            << " idle connections\n";
  RecordProperty("connections_held", kIdleConnections);

  // Another client works as usual meanwhile.
  Client busy(server, "busy");
  for (int i = 0; i < 20; ++i) {
    json activity = busy.Ok("POST", "/api/activity/", {{"name", "a" + std::to_string(i)}})["activity"];
    busy.Ok("PATCH", "/api/activity/" + activity["id"].get<std::string>(), json::array({{{"setIcon", "i"}}}));
    EXPECT_EQ(busy.Ok("GET", "/api/activity/")["activities"].size(), static_cast<std::size_t>(i + 1));
  }

  // The idle connections are still served.
  for (std::vector<Connection>& group : held) {
    for (std::size_t i = 0; i < group.size(); i += 97) EXPECT_EQ(askWhoAmI(group[i]).status, 200);
  }
  EXPECT_TRUE(server.Running());
}

TEST(Connections, RunningOutOfDescriptorsCrashesNothingAndServesEveryClient) {
  Server server;
  ASSERT_TRUE(server.Start());
  // The same requests once while descriptors last. (A sanitizer build checks each new kind of
  // object it meets with a pipe of its own, which it can't have once descriptors run out: its
  // checks must have met these kinds before.)
  for (int i = 0; i < 4; ++i) {
    auto c = server.Connect();
    ASSERT_TRUE(c) << c.error();
    ASSERT_TRUE(c->SendRaw("GET /api/user/ HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(Unwrap(c->ReadResponse()).status, 200);
  }
  // Leave the running server only a few descriptors to spare.
  constexpr int kSpare = 6;
  constexpr int kClients = kSpare + 14;
  const rlim_t cap = static_cast<rlim_t>(openDescriptors(server.Pid()) + kSpare);
  const rlimit low{cap, cap};
  ASSERT_EQ(::prlimit(server.Pid(), RLIMIT_NOFILE, &low, nullptr), 0) << std::strerror(errno);

  // More clients than descriptors: each connects and sends its request.
  std::vector<Connection> clients;
  for (int i = 0; i < kClients; ++i) {
    auto c = server.Connect();  // the kernel's listen queue takes it even when the server can't
    ASSERT_TRUE(c) << c.error();
    ASSERT_TRUE(c->SendRaw("GET /api/user/ HTTP/1.1\r\nHost: x\r\n\r\n"));
    clients.push_back(std::move(*c));
  }

  // Descriptors stay out for a while, the clients answered first sitting idle: the server
  // keeps running, and has to close idle ones to accept those still waiting. (That it does not
  // spin on accepting meanwhile is measured by bench/edge_cpu.cc: its processor time here.)
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(server.Running()) << server.LastRunStderr();

  // Clients whose answers came are done and hang up; the server has closed the ones answered
  // early, once idle, to accept the ones still waiting; every client is answered in the end.
  std::vector<bool> answered(clients.size(), false);
  int rounds = 0, answered_in_first_round = -1, closed_when_idle = 0;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::count(answered.begin(), answered.end(), false) > 0 && std::chrono::steady_clock::now() < deadline;
       ++rounds) {
    std::vector<pollfd> fds;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (answered[i]) continue;
      fds.push_back({clients[i].Fd(), POLLIN, 0});
      which.push_back(i);
    }
    ::poll(fds.data(), fds.size(), 1000);
    int now = 0;
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Response r = Unwrap(clients[which[k]].ReadResponse());
      EXPECT_EQ(r.status, 200) << r.body;
      char byte;
      if (::recv(clients[which[k]].Fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) ++closed_when_idle;
      clients[which[k]].Close();
      answered[which[k]] = true;
      ++now;
    }
    if (answered_in_first_round < 0) answered_in_first_round = now;
  }
  EXPECT_EQ(std::count(answered.begin(), answered.end(), false), 0);
  EXPECT_GT(closed_when_idle, 0) << "the descriptor limit did not bind";
  std::cout << answered_in_first_round << " of " << kClients << " clients served at first, all " << kClients
            << " after " << rounds << " rounds of hanging up; " << closed_when_idle << " closed when idle\n";

  // Serving goes on as before.
  auto fresh = server.Connect();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(askWhoAmI(*fresh).status, 200);
  EXPECT_TRUE(server.Running());
}

}  // namespace
}  // namespace tidewren::e2e
