#include "database/drivers/bolt/copy_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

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

}  // namespace

Result<std::uint64_t> WriteCopyFile(const std::string& path, const std::function<Status(int fd)>& copy) {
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
  if (auto copied = copy(fd); !copied) return fail(std::unexpected(copied.error()));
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
  if (auto synced = syncDirectory(dir.string()); !synced) return std::unexpected(synced.error());
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace tidewren::bolt
