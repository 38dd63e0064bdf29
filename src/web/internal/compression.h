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
  bool compressible = false;  // JSON of kCompressFromBytes or more, or streamed JSON, not yet encoded
  Coding coding = Coding::kIdentity;
};

// Cheap, for any thread: whether the answer of `c` is compressible and in which coding its
// request allows (identity when none).
CompressPlan PlanCompression(const Context& c);

// Sets Vary: Accept-Encoding on a compressible answer and, unless the plan says identity,
// encodes it: a body whole (with Content-Encoding; left plain, and logged, should the encoder
// fail), a stream piece by piece as its producer makes them. A stream's first piece is made
// here: a stream that ends in it under kCompressFromBytes becomes a plain body (without Vary).
// Encoding and the first piece are work: REQUIRES: a worker thread, once per answer; for an
// answer of the plan identity that is no stream, any thread.
void ApplyCompression(Context& c, const CompressPlan& plan);

}  // namespace tidewren::web::internal
