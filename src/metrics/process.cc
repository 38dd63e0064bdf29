/*
 * Registers collectors that take their numbers from /proc and getrlimit at each scrape, apart from
 * the start time, which is computed once at registration. Each reader yields an optional number,
 * and One turns it into a single unlabelled sample or none, so a failed read gives no sample
 * instead of a zero. The CPU, memory and start-time values all go through StatFields and Field.
 */
#include "metrics/process.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tidewren::metrics {

namespace {

// The fields of /proc/self/stat after the command name, the first being the state (field 3).
std::optional<std::vector<std::string>> StatFields() {
  std::ifstream in("/proc/self/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The command name stands in parentheses and may itself hold spaces or ')', so the last ')' is
  // the one that ends it.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  // Field 24, the highest one used here, sits at index 21 and so needs 22 entries.
  if (fields.size() < 22) return std::nullopt;
  return fields;
}

// Field n of /proc/self/stat (as proc(5) numbers them) as a number.
double Field(const std::vector<std::string>& fields, std::size_t n) {
  // The vector starts at field 3, so field 14 is at index 11.
  return std::strtod(fields[n - 3].c_str(), nullptr);
}

std::optional<double> BootTime() {
  std::ifstream in("/proc/stat");
  for (std::string key; in >> key;) {
    if (key == "btime") {
      double t = 0;
      if (in >> t) return t;
      return std::nullopt;
    }
    // Skips the rest of the line, so the next word read is again the key that starts a line.
    in.ignore(1 << 20, '\n');
  }
  return std::nullopt;
}

std::optional<double> OpenFds() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return std::nullopt;
  double n = 0;
  while (const dirent* e = ::readdir(dir)) {
    // Passes over "." and "..". With descriptors 0, 1 and 2 open and the directory on 3, n reaches
    // 4 and 3 is returned.
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(dir);
  return n - 1;  // the directory's own descriptor
}

std::vector<Sample> One(std::optional<double> v) {
  if (!v) return {};
  return {Sample{{}, *v}};
}

}  // namespace

void RegisterProcess(Registry& registry) {
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
  registry.Collect("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.", Type::kCounter,
                   [ticks] {
                     auto f = StatFields();
                     // User and system time are in clock ticks: 250 + 50 at 100 ticks a second
                     // gives 3 s.
                     return One(f ? std::optional((Field(*f, 14) + Field(*f, 15)) / ticks) : std::nullopt);
                   });
  registry.Collect("process_resident_memory_bytes", "Resident memory size in bytes.", Type::kGauge, [page] {
    auto f = StatFields();
    return One(f ? std::optional(Field(*f, 24) * page) : std::nullopt);
  });
  registry.Collect("process_virtual_memory_bytes", "Virtual memory size in bytes.", Type::kGauge, [] {
    auto f = StatFields();
    return One(f ? std::optional(Field(*f, 23)) : std::nullopt);
  });
  registry.Collect("process_open_fds", "Number of open file descriptors.", Type::kGauge, [] { return One(OpenFds()); });
  registry.Collect("process_max_fds", "Maximum number of open file descriptors.", Type::kGauge, [] {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return One(std::nullopt);
    return One(lim.rlim_cur == RLIM_INFINITY ? -1.0 : static_cast<double>(lim.rlim_cur));
  });
  // Fixed for the life of the process: worked out once.
  std::optional<double> start;
  // Field 22 counts ticks since boot: 5000 at 100 a second means 50 s after the boot time. If the
  // stat line or the boot time can't be read here, start stays empty and later scrapes show no
  // sample.
  if (auto f = StatFields(); f && BootTime()) start = *BootTime() + Field(*f, 22) / ticks;
  registry.Collect("process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
                   Type::kGauge, [start] { return One(start); });
}

}  // namespace tidewren::metrics
