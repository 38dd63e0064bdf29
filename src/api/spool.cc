// The spool's memory part and its unnamed file.
#include "api/spool.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tidewren::api {

namespace {

std::unexpected<twerrors::Error> failed(const char* what) {
  return twerrors::Fault(std::string("export spool: ") + what + ": " + std::strerror(errno));
}

std::string tempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// An unnamed file opened for reading and writing, or -1 with errno set.
int unnamedFile() {
  const std::string dir = tempDirectory();
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  // A file system without unnamed files: a named one, unlinked at once.
  std::string path = dir + "/tidewren-spool-XXXXXX";
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

}  // namespace

twerrors::Status Spool::Append(std::string_view text) {
  if (fd_ < 0 && memory_.size() + text.size() <= held_) {
    memory_.append(text);
    return {};
  }
  if (fd_ < 0 && (fd_ = unnamedFile()) < 0) return failed("cannot make a temporary file");
  while (!text.empty()) {
    const ssize_t n = ::pwrite(fd_, text.data(), text.size(), static_cast<off_t>(fileWritten_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failed("cannot write");
    fileWritten_ += static_cast<std::size_t>(n);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

twerrors::Status Spool::ReadInto(std::string& out, std::size_t most) {
  if (memoryRead_ < memory_.size()) {
    const std::size_t n = std::min(most, memory_.size() - memoryRead_);
    out.append(memory_, memoryRead_, n);
    memoryRead_ += n;
    most -= n;
  }
  while (most > 0 && fileRead_ < fileWritten_) {
    const std::size_t want = std::min(most, fileWritten_ - fileRead_);
    const std::size_t at = out.size();
    out.resize(at + want);
    const ssize_t n = ::pread(fd_, out.data() + at, want, static_cast<off_t>(fileRead_));
    if (n < 0 && errno == EINTR) {
      out.resize(at);
      continue;
    }
    if (n <= 0) {
      out.resize(at);
      return n < 0 ? failed("cannot read") : twerrors::Fault("export spool: the file ended early");
    }
    out.resize(at + static_cast<std::size_t>(n));
    fileRead_ += static_cast<std::size_t>(n);
    most -= static_cast<std::size_t>(n);
  }
  if (Drained()) {
    std::string().swap(memory_);
    memoryRead_ = 0;
    closeFile();
  }
  return {};
}

void Spool::closeFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  fileWritten_ = fileRead_ = 0;
}

}  // namespace tidewren::api
