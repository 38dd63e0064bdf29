// The server's processor time when descriptors run out (tw_bench_edge_cpu): what the tests of
// tests/e2e_reliability check functionally, measured here. Prints one line per scenario.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_reliability/edge_support.h"

namespace {

using namespace tidewren::e2e;
using namespace std::chrono_literals;

// A server that has answered every kind of request once (a sanitizer build needs a descriptor
// of its own the first time it meets a kind of object), with long header and idle limits.
bool Started(Server& server) {
  if (!server.Start()) return false;
  for (int i = 0; i < 4; ++i) {
    auto r = server.Request("GET", "/api/user/");
    if (!r || r->status != 200) return false;
  }
  return true;
}

std::optional<Connection> Sent(const Server& server, const std::string& bytes) {
  auto c = server.Connect();
  if (!c || !c->SendRaw(bytes)) return std::nullopt;
  return std::move(*c);
}

// 20 clients queued on a server with 6 descriptors to spare, for 1.5 s: a retry loop without
// pause would take the whole 1.5 s of one processor.
double QueuedOutOfDescriptors(Server& server) {
  if (!edge::CapDescriptors(server.Pid(), 6)) return -1;
  std::vector<Connection> clients;
  for (int i = 0; i < 20; ++i) {
    auto c = Sent(server, "GET /api/user/ HTTP/1.1\r\nHost: x\r\n\r\n");
    if (!c) return -1;
    clients.push_back(std::move(*c));
  }
  const double before = edge::CpuSeconds(server.Pid());
  std::this_thread::sleep_for(1500ms);  // the span measured
  return edge::CpuSeconds(server.Pid()) - before;
}

// 60 idle keep-alive connections, 5 descriptors to spare, then 40 new clients one after the
// other, each served by closing the oldest idle ones.
double NewClientsPastIdleOnes(Server& server) {
  std::vector<Connection> idle;
  for (int i = 0; i < 60; ++i) {
    auto c = server.Connect();
    if (!c || !c->Request("GET", "/api/user/")) return -1;
    idle.push_back(std::move(*c));
  }
  if (!edge::CapDescriptors(server.Pid(), 5)) return -1;
  const double before = edge::CpuSeconds(server.Pid());
  std::vector<Connection> fresh;
  for (int i = 0; i < 40; ++i) {
    auto c = server.Connect();
    if (!c) return -1;
    auto r = c->Request("GET", "/api/user/");
    if (!r || r->status != 200) return -1;
    fresh.push_back(std::move(*c));
  }
  return edge::CpuSeconds(server.Pid()) - before;
}

// 8 descriptors to spare, all taken by connections in the middle of a header; then 5 clients
// more, each shed (accepted and closed) without an answer.
double LateClientsShed(Server& server) {
  if (!edge::CapDescriptors(server.Pid(), 8)) return -1;
  const std::size_t held = edge::OpenDescriptors(server.Pid()).size();
  std::vector<Connection> busy;
  for (int i = 0; i < 8; ++i) {
    auto c = Sent(server, "GET /api/user/ HTTP/1.1\r\n");
    if (!c) return -1;
    busy.push_back(std::move(*c));
  }
  if (!WaitFor([&] { return edge::OpenDescriptors(server.Pid()).size() >= held + 8; }, 10s)) return -1;
  const double before = edge::CpuSeconds(server.Pid());
  std::vector<Connection> late;
  for (int i = 0; i < 5; ++i) {
    auto c = Sent(server, "GET /api/user/ HTTP/1.1\r\nHost: x\r\n\r\n");
    if (!c) return -1;
    late.push_back(std::move(*c));
  }
  for (Connection& c : late) (void)c.ReadUntilClose();
  return edge::CpuSeconds(server.Pid()) - before;
}

struct Scenario {
  const char* name;
  double (*run)(Server&);
  double former_ceiling;  // what a test once asserted, in seconds
};

}  // namespace

int main() {
  const Scenario scenarios[] = {
      {"20 clients queued, out of descriptors, 1.5 s", QueuedOutOfDescriptors, 0.75},
      {"40 new clients past 60 idle, 5 spare", NewClientsPastIdleOnes, 2.0},
      {"5 late clients shed, nothing idle", LateClientsShed, 1.5},
  };
  std::printf("%-48s %12s %14s\n", "scenario", "server cpu s", "former ceiling");
  int failed = 0;
  for (const Scenario& s : scenarios) {
    Server server(ServerOptions{.extra_yaml = "  timeouts:\n    header: 30s\n    idle: 5m\n"});
    const double cpu = Started(server) ? s.run(server) : -1;
    if (cpu < 0) ++failed;
    std::printf("%-48s %12.2f %14.2f\n", s.name, cpu, s.former_ceiling);
  }
  return failed == 0 ? 0 : 1;
}
