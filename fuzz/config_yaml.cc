// The configuration file: the first YAML document parsed and decoded into a Config, as Load
// does after reading the file (without touching the process-wide active configuration).
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "check.h"
#include "config/decode.h"
#include "config/document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tidewren::config;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  auto doc = internal::ParseFirstDocument(in);
  if (!doc || !doc->has_value()) return 0;
  FUZZ_CHECK((*doc)->root != nullptr);
  Config out;
  (void)internal::Decode(*(*doc)->root, out);
  return 0;
}
