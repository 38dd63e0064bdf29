#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "config/active.h"
#include "config/config.h"
#include "config/decode.h"
#include "config/document.h"
#include "twerrors/try.h"

namespace tidewren::config {
namespace {

// "<op> <path>: <reason>" for a failed system call.
twerrors::Error systemError(const char* op, const std::string& path, int err) {
  return twerrors::Error::Plain(std::string(op) + " " + path + ": " + std::strerror(err));
}

// The whole content of the file at `path`.
twerrors::Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return twerrors::Fail(systemError("open", path, errno));
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may change errno.
      int err = errno;
      ::close(fd);
      return twerrors::Fail(systemError("read", path, err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace

twerrors::Result<Config> Load(const std::string& path) {
  TW_ASSIGN(const std::string data, readFile(path));

  std::istringstream in(data);
  TW_ASSIGN(auto doc, internal::ParseFirstDocument(in));
  if (!doc.has_value()) return twerrors::Fault("EOF");

  Config& active = internal::MutableActive();
  std::vector<std::string> faults = internal::Decode(*doc->root, active);
  if (!faults.empty()) {
    std::string text = "yaml: unmarshal errors:";
    for (const auto& f : faults) text += "\n  " + f;
    return twerrors::Fault(std::move(text));
  }
  return active;
}

}  // namespace tidewren::config
