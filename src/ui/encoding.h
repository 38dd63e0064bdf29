// Choosing the content coding of an answer from a request's Accept-Encoding.
#pragma once

#include <string_view>

namespace tidewren::ui::internal {

enum class Coding { kIdentity, kGzip, kBrotli };

// The best coding that `accept_encoding` allows among those stored: brotli before gzip
// before identity, a coding refused with q=0 (by name or through "*") never chosen.
// An empty or absent field allows identity only.
Coding ChooseCoding(std::string_view accept_encoding, bool have_gzip, bool have_brotli);

}  // namespace tidewren::ui::internal
