// Writing a copy of the store to a new file safely: a temporary name, synced, then put in place.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "twerrors/twerrors.h"

namespace tidewren::bolt {

using twerrors::Result;
using twerrors::Status;

// Writes what `copy` writes into its descriptor (a pipe; `copy` runs on a thread of its own) to
// the new file `path` (mode 0600): first to ".<name>.<pid>.tmp" beside it, synced in steps, then given its name without replacing
// anything, and the directory is synced. Gives the file's size in bytes. An existing `path` is
// refused; on any failure the temporary file is removed and `path` is not made. Once `*stop`
// (when given) turns true, nothing more is written: the rest of the copy is read and dropped,
// which takes no disk time, and the outcome is the error "stopped before it was complete".
[[nodiscard]] Result<std::uint64_t> WriteCopyFile(const std::string& path, const std::function<Status(int fd)>& copy,
                                                  const std::atomic<bool>* stop = nullptr);

// The error of a copy that `stop` ended.
inline constexpr const char* kCopyStopped = "stopped before it was complete";

}  // namespace tidewren::bolt
