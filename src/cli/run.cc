/*
 * Carries out what Parse decided: a run gives back the configuration path, and every other action
 * writes its texts and ends the process.
 */
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "cli/cli.h"
#include "log/log.h"

namespace tidewren::cli {
namespace {

// Writes all of `text` to the descriptor.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // write may take just part of the text, so the loop goes on with the remainder; a failure
    // drops what is left.
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string Handle(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  Outcome o = Parse(args);
  if (o.action == Action::kRun) return o.conf;
  writeAll(STDOUT_FILENO, o.out);
  writeAll(STDERR_FILENO, o.err);
  if (!o.log.empty()) log::Println({o.log});
  std::exit(o.status);
}

}  // namespace tidewren::cli
