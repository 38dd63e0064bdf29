// Index entries: the forward entry (a list of IDs) and the reverse entry (a list of values).
// A list that decodes must encode to a value that decodes to the same list.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "recordcodec/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tidewren;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto ids = recordcodec::DecodeIDList(bytes)) {
    auto back = recordcodec::DecodeIDList(recordcodec::EncodeIDList(*ids));
    FUZZ_CHECK(back.has_value() && *back == *ids);
  }
  if (auto values = recordcodec::DecodeValueList(bytes)) {
    auto back = recordcodec::DecodeValueList(recordcodec::EncodeValueList(*values));
    FUZZ_CHECK(back.has_value() && *back == *values);
  }
  return 0;
}
