#include "web/internal/debug.h"

#include <unistd.h>

#include <string>

#include "log/log.h"

namespace tidewren::web::internal {

void DebugPrint(std::string_view line) {
  std::string out = "[WEB-debug] ";
  out.append(log::Escape(line));  // a line never holds a control byte of its own
  out.push_back('\n');
  // One write per line, so that lines of concurrent requests stay whole.
  std::size_t off = 0;
  while (off < out.size()) {
    ssize_t n = ::write(STDERR_FILENO, out.data() + off, out.size() - off);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

}  // namespace tidewren::web::internal
