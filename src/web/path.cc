// Path cleaning and request-target parsing.
#include <vector>

#include "web/internal/escape.h"
#include "web/internal/target.h"
#include "web/web.h"

namespace tidewren::web {

// Turns raw request targets into the cleaned paths that routing compares. ParseTarget drops a
// leading scheme and authority, cuts the query off at the first '?', percent-decodes what is left
// and hands it to CleanPath, so an encoded "%2e%2e" is resolved like a plain "..". JoinPaths ends
// in the same cleaning, which gives registered patterns and requested paths one form.
std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  // A final "." or ".." names a directory, so the result keeps a trailing slash for it.
  bool trailing = !path.empty() && path.back() == '/';
  std::size_t pos = 0;
  // The <= gives an empty path one pass; `pos` reaches size + 1 after the last segment, which ends
  // the loop.
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view seg = path.substr(pos, end - pos);
    bool last = end == path.size();
    if (seg == "..") {
      // A ".." with nothing left to drop is ignored: "/../a" gives "/a".
      if (!segments.empty()) segments.pop_back();
      if (last) trailing = true;
    } else if (seg == ".") {
      if (last) trailing = true;
    } else if (!seg.empty()) {
      segments.push_back(seg);
    }
    pos = end + 1;
  }
  std::string out;
  out.reserve(path.size() + 1);
  for (std::string_view seg : segments) {
    out.push_back('/');
    out.append(seg);
  }
  // "/a/b/.." gives "/a/", while "/a/.." leaves no segment and gives "/".
  if (out.empty() || trailing) out.push_back('/');
  return out;
}

namespace internal {
namespace {

// The length of "scheme://authority" at the start of an absolute-form target, or 0.
std::size_t AbsolutePrefix(std::string_view target) {
  std::size_t colon = target.find("://");
  if (colon == std::string_view::npos || colon == 0) return 0;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = target[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!(alpha || (i > 0 && other))) return 0;
  }
  std::size_t end = target.find_first_of("/?", colon + 3);
  return end == std::string_view::npos ? target.size() : end;
}

}  // namespace

std::optional<Target> ParseTarget(std::string_view target) {
  if (target == "*") return Target{"/*", ""};  // the server-wide form routes as a plain path
  if (target.empty()) return std::nullopt;
  if (target.front() != '/') {
    std::size_t skip = AbsolutePrefix(target);
    if (skip == 0) return std::nullopt;
    target.remove_prefix(skip);
  }
  Target out;
  std::string_view raw_path = target;
  // Splitting before decoding keeps an encoded "%3F" in the path.
  if (std::size_t q = target.find('?'); q != std::string_view::npos) {
    raw_path = target.substr(0, q);
    out.raw_query = std::string(target.substr(q + 1));
  }
  std::optional<std::string> decoded = PathUnescape(raw_path);
  if (!decoded) return std::nullopt;
  out.path = CleanPath(*decoded);
  return out;
}

std::string JoinPaths(std::string_view base, std::string_view relative) {
  // Without this, the added '/' would turn "/api" into "/api/".
  if (relative.empty()) return CleanPath(base);
  std::string joined(base);
  joined.push_back('/');
  joined.append(relative);
  return CleanPath(joined);
}

}  // namespace internal
}  // namespace tidewren::web
