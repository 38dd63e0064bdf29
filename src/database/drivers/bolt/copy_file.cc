#include "database/drivers/bolt/copy_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "twerrors/try.h"

namespace tidewren::bolt {

namespace {

std::unexpected<twerrors::Error> systemFault(const std::string& what, int err) {
  return twerrors::Fault(what + ": " + std::strerror(err));
}

// Gives `from` the name `to` unless `to` exists; where the file system cannot rename that
// way, a hard link and an unlink do the same.
int renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

Status syncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return systemFault("open " + dir, errno);
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return systemFault("fsync " + dir, err);
  return {};
}

constexpr off_t kSyncStep = off_t{8} << 20;

// Runs `copy` on a thread of its own into a pipe and writes what comes out into `fd`, starting
// the write-back of every 8 MiB as it goes and waiting for the one before: the copy reaches the
// disk in steps, so the final fsync (and a writer's commit queued behind it) has little left.
// Once `*stop` holds, what still comes is dropped (the copy must end, and the pipe is its only
// way out) and the outcome is kCopyStopped.
Status pump(int fd, const std::string& name, const std::function<Status(int fd)>& copy,
            const std::atomic<bool>* stop) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return systemFault("pipe", errno);
  Status copied;
  std::thread producer([&] {
    copied = copy(pipeFds[1]);
    ::close(pipeFds[1]);
  });
  std::vector<char> buf(std::size_t{1} << 20);
  off_t written = 0, stepStart = 0, previous = -1;
  int writeErr = 0;
  bool stopped = false;
  for (;;) {
    const ssize_t n = ::read(pipeFds[0], buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0 && !writeErr) writeErr = errno;
      break;
    }
    if (stop && !stopped && stop->load(std::memory_order_relaxed)) stopped = true;
    // After a failed write, or a stop, the rest is still read (and dropped), so that the copy ends.
    for (ssize_t at = 0; at < n && !writeErr && !stopped;) {
      const ssize_t w = ::write(fd, buf.data() + at, static_cast<std::size_t>(n - at));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) writeErr = errno;
      else at += w, written += w;
    }
    if (!writeErr && !stopped && written - stepStart >= kSyncStep) {
      ::sync_file_range(fd, stepStart, written - stepStart, SYNC_FILE_RANGE_WRITE);
      if (previous >= 0) {
        ::sync_file_range(fd, previous, stepStart - previous,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
      }
      previous = stepStart;
      stepStart = written;
    }
  }
  producer.join();
  ::close(pipeFds[0]);
  if (!copied) return copied;
  if (writeErr) return systemFault("write " + name, writeErr);
  if (stopped) return twerrors::Fault(kCopyStopped);
  return {};
}

}  // namespace

Result<std::uint64_t> WriteCopyFile(const std::string& path, const std::function<Status(int fd)>& copy,
                                    const std::atomic<bool>* stop) {
  const std::filesystem::path target(path);
  if (target.filename().empty()) return twerrors::Fault("not a file path: " + path);
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) return twerrors::Fault(path + " already exists");
  const std::string temp =
      (dir / ("." + target.filename().string() + "." + std::to_string(::getpid()) + ".tmp")).string();

  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return systemFault("create " + temp, errno);
  auto fail = [&](std::unexpected<twerrors::Error> e) {
    ::close(fd);
    ::unlink(temp.c_str());
    return e;
  };
  if (auto copied = pump(fd, temp, copy, stop); !copied) return fail(std::unexpected(copied.error()));
  if (::fsync(fd) != 0) return fail(systemFault("fsync " + temp, errno));
  if (::fstat(fd, &st) != 0) return fail(systemFault("stat " + temp, errno));
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return systemFault("close " + temp, err);
  }
  if (int err = renameNoReplace(temp, path)) {
    ::unlink(temp.c_str());
    return err == EEXIST ? twerrors::Fault(path + " already exists") : systemFault("rename to " + path, err);
  }
  TW_TRY(syncDirectory(dir.string()));
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace tidewren::bolt
