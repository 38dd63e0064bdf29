// How tidewren-admin's commands end: 1 with a message on failure, 2 on a usage error.
#pragma once

#include <cstdio>
#include <string>

namespace tidewren::admin {

inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

inline int Usage(const std::string& error) {
  std::fprintf(stderr, "tidewren-admin: %s\nRun 'tidewren-admin --help' for usage.\n", error.c_str());
  return kUsage;
}

inline int Failed(const std::string& error) {
  std::fprintf(stderr, "tidewren-admin: %s\n", error.c_str());
  return kFailed;
}

}  // namespace tidewren::admin
