// Compressing answers for clients that accept it (ServerOptions::compress): which answers, in
// which coding, and the work itself, which runs on a worker thread.
#pragma once

#include <cstddef>

#include "web/encoding.h"
#include "web/web.h"

namespace tidewren::web::internal {

// Answers smaller than this are sent as they are: compressing them gains little.
inline constexpr std::size_t kCompressFromBytes = 1024;

// How a served answer is to be sent.
struct CompressPlan {
  bool compressible = false;  // JSON of kCompressFromBytes or more, or streamed, not yet encoded
  Coding coding = Coding::kIdentity;
};

// Cheap, for any thread: whether the answer of `c` is compressible and in which coding its
// request allows (identity when none).
CompressPlan PlanCompression(const Context& c);

// Sets Vary: Accept-Encoding on a compressible answer and, unless the plan says identity,
// encodes it: a body whole (with Content-Encoding; left plain, and logged, should the encoder
// fail), a stream piece by piece as its producer makes them. A body's encoding is CPU work:
// REQUIRES: a worker thread, once per answer.
void ApplyCompression(Context& c, const CompressPlan& plan);

}  // namespace tidewren::web::internal
