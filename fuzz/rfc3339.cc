// RFC 3339 times: whatever ParseRFC3339 accepts writes back in its own offset, and that text
// reads back as the same instant and offset.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "chrono/time.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tidewren::chrono;
  auto t = ParseRFC3339(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!t) return 0;
  FUZZ_CHECK(t->Nanos() >= 0 && t->Nanos() <= 999'999'999);
  auto text = FormatRFC3339(*t);
  FUZZ_CHECK(text.has_value());
  auto back = ParseRFC3339(*text);
  FUZZ_CHECK(back.has_value() && *back == *t);
  return 0;
}
