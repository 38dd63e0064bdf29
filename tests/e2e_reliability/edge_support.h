// Helpers of the end-to-end tests of the HTTP edge: process figures from /proc and what a server closing a connection looks like to the client.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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
