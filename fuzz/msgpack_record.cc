// Stored record values: recordcodec::Decode of every record kind. A value that decodes must encode,
// and its encoding must decode and encode again to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "recordcodec/codec.h"

namespace {

using namespace tidewren;

template <class T>
void decodeEncode(std::string_view data) {
  T record;
  if (!recordcodec::Decode(data, record)) return;
  auto first = recordcodec::Encode(record);
  FUZZ_CHECK(first.has_value());
  T again;
  FUZZ_CHECK(recordcodec::Decode(*first, again).has_value());
  auto second = recordcodec::Encode(again);
  FUZZ_CHECK(second.has_value());
  FUZZ_CHECK(*first == *second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  decodeEncode<models::User>(bytes);
  decodeEncode<models::UserSession>(bytes);
  decodeEncode<models::Activity>(bytes);
  decodeEncode<models::Period>(bytes);
  return 0;
}
