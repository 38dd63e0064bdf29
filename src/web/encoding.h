// Content codings: choosing one from a request's Accept-Encoding, and the encoders of the
// codings the server writes (gzip through zlib, brotli through libbrotli).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "twerrors/twerrors.h"

namespace tidewren::web {

enum class Coding { kIdentity, kGzip, kBrotli };

// The best coding that `accept_encoding` allows among those at hand: brotli before gzip
// before identity, a coding refused with q=0 (by name or through "*") never chosen.
// An empty or absent field allows identity only.
Coding ChooseCoding(std::string_view accept_encoding, bool have_gzip, bool have_brotli);

// The Content-Encoding token of a coding ("gzip", "br"); empty for identity.
std::string_view CodingName(Coding coding);

// Compresses a body given piece by piece. REQUIRES: used by one thread at a time.
class Encoder {
 public:
  // An encoder of `coding` (gzip or brotli) at the level for answers made on the fly.
  static twerrors::Result<std::unique_ptr<Encoder>> Make(Coding coding);
  virtual ~Encoder() = default;
  // Appends to `out` what the encoder has ready once `in` is added.
  virtual twerrors::Status Add(std::string_view in, std::string& out) = 0;
  // Appends the rest of the compressed body to `out`; nothing may be added afterwards.
  virtual twerrors::Status Finish(std::string& out) = 0;
};

// `body` compressed whole with `coding` (gzip or brotli).
twerrors::Result<std::string> Compress(Coding coding, std::string_view body);

}  // namespace tidewren::web
