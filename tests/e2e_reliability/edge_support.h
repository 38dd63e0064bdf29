// Helpers of the end-to-end tests of the HTTP edge (and of bench/edge_cpu.cc): process figures
// from /proc, a descriptor cap, and what a server closing a connection looks like to the client.
#pragma once

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e_api/client.h"

namespace tidewren::e2e::edge {

using ::tidewren::test::WaitFor;

// The resident memory of a process, in bytes (0 when it cannot be read).
inline long long ResidentBytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6)) * 1024;
  }
  return 0;
}

// The number of descriptors a process has open.
inline int OpenDescriptorCount(pid_t pid) {
  int n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++n;
  }
  return n;
}

// The descriptor numbers a process has open.
inline std::vector<int> OpenDescriptors(pid_t pid) {
  std::vector<int> fds;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    fds.push_back(std::stoi(it->path().filename().string()));
  }
  return fds;
}

// The processor time (user + system) a process has used, in seconds.
inline double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stol(field);
  }
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Leaves the running process `pid` exactly `spare` descriptors beyond those it holds once the
// connections just closed are gone on its side too (the limit bounds descriptor numbers:
// those in use above it leave more room below it). Gives whether the limit was set.
inline bool CapDescriptors(pid_t pid, int spare) {
  // Settled: the same set 50 ms apart (the closes of the server's side are not observable
  // otherwise).
  std::vector<int> open = OpenDescriptors(pid);
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<int> now = OpenDescriptors(pid);
    if (now == open) break;
    open = std::move(now);
  }
  rlim_t cap = 0;
  while (static_cast<int>(cap) - std::count_if(open.begin(), open.end(), [&](int fd) { return fd < static_cast<int>(cap); }) <
         spare) {
    ++cap;
  }
  // The soft limit alone, so that a later call may raise it again.
  rlimit now{};
  if (::prlimit(pid, RLIMIT_NOFILE, nullptr, &now) != 0) return false;
  const rlimit low{cap, now.rlim_max};
  return ::prlimit(pid, RLIMIT_NOFILE, &low, nullptr) == 0;
}

// Whether the server has closed the connection: nothing more waits to be read but its end.
inline bool ClosedByServer(const Connection& c) {
  char byte;
  return ::recv(c.Fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// The seconds since `start`.
inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace tidewren::e2e::edge
