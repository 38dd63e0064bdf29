// Loading a zone of the database by name, and reading its TZif file.
#include "chrono/zone.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "twerrors/try.h"

namespace tidewren::chrono {
namespace {

using twerrors::Result;

constexpr std::size_t kMostNameBytes = 255;
constexpr std::size_t kMostFileBytes = 1 << 20;

// Whether `name` is a relative path of plain components of the zone database's alphabet.
bool plainName(std::string_view name) {
  if (name.empty() || name.size() > kMostNameBytes) return false;
  for (char ch : name) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                    ch == '_' || ch == '+' || ch == '.' || ch == '/';
    if (!ok) return false;
  }
  std::size_t begin = 0;
  while (begin <= name.size()) {
    std::size_t slash = name.find('/', begin);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view part = name.substr(begin, slash - begin);
    if (part.empty() || part == "." || part == "..") return false;
    begin = slash + 1;
  }
  return true;
}

// `path` with every link followed, or empty when it does not resolve.
std::string resolved(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

// The whole regular file at `path`, if it is no larger than kMostFileBytes.
Result<std::string> readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return twerrors::Fault("zone file cannot be opened");
  std::string out;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kMostFileBytes;
  if (ok) {
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (ok && got < out.size()) {
      const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
      ok = n > 0;
      if (ok) got += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  if (!ok) return twerrors::Fault("zone file cannot be read");
  return out;
}

// A big-endian signed number of `n` bytes (4 or 8) at `p`.
std::int64_t bigEndian(const char* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  if (n == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  return static_cast<std::int64_t>(v);
}

// The counts of a TZif header.
struct counts {
  std::size_t isut, isstd, leap, time, type, chars;

  // The bytes of the data block that follows the header, with times of `width` bytes.
  std::size_t block(int width) const {
    return time * (width + 1) + type * 6 + chars + leap * (width + 4) + isstd + isut;
  }
};

constexpr std::size_t kHeaderBytes = 44;

Result<counts> header(std::string_view bytes, std::size_t at) {
  if (bytes.size() < at + kHeaderBytes || bytes.substr(at, 4) != "TZif") return twerrors::Fault("not a TZif file");
  std::int64_t n[6];
  for (int i = 0; i < 6; ++i) {
    n[i] = bigEndian(bytes.data() + at + 20 + 4 * i, 4);
    if (n[i] < 0 || n[i] > (1 << 20)) return twerrors::Fault("TZif counts out of range");
  }
  return counts{static_cast<std::size_t>(n[0]), static_cast<std::size_t>(n[1]), static_cast<std::size_t>(n[2]),
                static_cast<std::size_t>(n[3]), static_cast<std::size_t>(n[4]), static_cast<std::size_t>(n[5])};
}

}  // namespace

Result<Zone> ReadTZif(std::string_view bytes) {
  TW_ASSIGN(counts c, header(bytes, 0));
  int width = 4;
  std::size_t at = kHeaderBytes;
  if (bytes[4] >= '2') {  // the 64-bit block follows the 32-bit one
    at += c.block(4);
    TW_ASSIGN(c, header(bytes, at));
    at += kHeaderBytes;
    width = 8;
  }
  if (c.type == 0 || bytes.size() < at + c.block(width)) return twerrors::Fault("TZif data cut short");
  if (c.leap != 0) return twerrors::Fault("TZif zones with leap seconds are not served");
  Zone z;
  const char* times = bytes.data() + at;
  const char* indexes = times + c.time * width;
  const char* types = indexes + c.time;
  auto offsetOf = [&](std::size_t type) { return static_cast<std::int32_t>(bigEndian(types + 6 * type, 4)); };
  z.transitions_.reserve(c.time);
  z.offsets_.reserve(c.time);
  for (std::size_t i = 0; i < c.time; ++i) {
    const auto type = static_cast<unsigned char>(indexes[i]);
    if (type >= c.type) return twerrors::Fault("TZif transition names no type");
    const std::int64_t when = bigEndian(times + i * width, width);
    if (!z.transitions_.empty() && when <= z.transitions_.back()) return twerrors::Fault("TZif transitions out of order");
    z.transitions_.push_back(when);
    z.offsets_.push_back(offsetOf(type));
  }
  z.initial_ = offsetOf(0);
  if (width == 8) {
    // The footer: the rule for the times after the last transition, between two newlines.
    std::string_view rest = bytes.substr(at + c.block(width));
    if (rest.size() >= 2 && rest[0] == '\n') {
      const std::size_t end = rest.find('\n', 1);
      const std::string_view text = rest.substr(1, end == std::string_view::npos ? 0 : end - 1);
      if (!text.empty()) {
        TW_ASSIGN(z.rule_, ParseZoneRule(text));
        z.has_rule_ = true;
      }
    }
  }
  return z;
}

Result<Zone> Zone::Load(std::string_view name, std::string_view dir) {
  if (name == "UTC") return Zone();
  if (!plainName(name)) return twerrors::Fault("not a zone name");
  const std::string root = resolved(std::string(dir));
  const std::string file = resolved(std::string(dir) + "/" + std::string(name));
  if (root.empty() || file.size() <= root.size() || file.compare(0, root.size(), root) != 0 || file[root.size()] != '/') {
    return twerrors::Fault("no such zone");
  }
  TW_ASSIGN(const std::string bytes, readFile(file));
  return ReadTZif(bytes);
}

std::int32_t Zone::OffsetAt(std::int64_t unix_sec) const {
  if (transitions_.empty()) return has_rule_ ? rule_.OffsetAt(unix_sec) : initial_;
  if (unix_sec < transitions_.front()) return initial_;
  if (has_rule_ && unix_sec >= transitions_.back()) return rule_.OffsetAt(unix_sec);
  const auto after = std::upper_bound(transitions_.begin(), transitions_.end(), unix_sec);
  return offsets_[static_cast<std::size_t>(after - transitions_.begin()) - 1];
}

}  // namespace tidewren::chrono
