/*
 * Builds a stamped line first, then writes it to standard error under one mutex shared by the
 * whole process.
 */
#include "log/log.h"

#include <unistd.h>

#include <ctime>
#include <mutex>

namespace tidewren::log {

std::string FormatLine(std::initializer_list<std::string_view> values) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::string line = stamp;
  for (auto v : values) {
    line.push_back(' ');
    line.append(v);
  }
  return line;
}

void Println(std::initializer_list<std::string_view> values) {
  static std::mutex mu;
  std::string line = FormatLine(values);
  line.push_back('\n');
  std::lock_guard lock(mu);
  std::size_t off = 0;
  while (off < line.size()) {
    // One write may take only part of the line; `off` marks where the next resumes, with the lock
    // still held.
    ssize_t n = ::write(STDERR_FILENO, line.data() + off, line.size() - off);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
}

}  // namespace tidewren::log
