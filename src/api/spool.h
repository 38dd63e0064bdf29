// Text written once and read back in order: in memory up to a bound, beyond it in a file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "twerrors/twerrors.h"

namespace tidewren::api {

// A first-in first-out run of bytes that holds at most `held` bytes in memory: what passes
// that goes to an unnamed file in the temporary directory ($TMPDIR, else /tmp), which is gone
// once the spool is drained or destroyed, even when the process dies.
// REQUIRES: used by one thread at a time.
class Spool {
 public:
  explicit Spool(std::size_t held) : held_(held) {}
  ~Spool() { closeFile(); }
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Adds `text` after everything appended before.
  twerrors::Status Append(std::string_view text);
  // Whether every appended byte has been read.
  bool Drained() const { return memoryRead_ == memory_.size() && fileRead_ == fileWritten_; }
  // Appends to `out` the next bytes, at most `most` of them; once drained, the memory and the
  // file are given back and the spool may be appended to anew.
  twerrors::Status ReadInto(std::string& out, std::size_t most);

 private:
  void closeFile();

  const std::size_t held_;
  std::string memory_;  // the first bytes
  std::size_t memoryRead_ = 0;
  int fd_ = -1;  // the rest, when there is more than `held_`
  std::size_t fileWritten_ = 0, fileRead_ = 0;
};

}  // namespace tidewren::api
