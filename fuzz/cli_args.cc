// The command line: the input split at NUL bytes into the program name and its arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "cli/cli.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tidewren::cli;
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\0') {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  const Outcome o = Parse(args);
  switch (o.action) {
    case Action::kRun: FUZZ_CHECK(o.status == 0); break;
    case Action::kHelp:
    case Action::kVersion: FUZZ_CHECK(o.status == 0 && !o.out.empty()); break;
    case Action::kUsageError: FUZZ_CHECK(o.status == 1); break;
    case Action::kHelpTopicError: FUZZ_CHECK(o.status == 3); break;
  }
  return 0;
}
