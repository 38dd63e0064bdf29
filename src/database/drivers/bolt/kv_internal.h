// Helpers shared by the two halves of the LMDB layer.
#pragma once

#include <string_view>

#include "twerrors/twerrors.h"

namespace tidewren::bolt::kv {

class Tx;

// The write that this thread is running right now (only ever the committer thread of its
// store), or null.
Tx*& currentWrite();

// A plain fault naming the failed LMDB step and LMDB's own text for `rc`.
std::unexpected<twerrors::Error> lmdbFault(std::string_view what, int rc);

// True for a bucket path this layer can name: non-empty parts joined by "/", no NUL byte.
bool validPath(std::string_view path);

}  // namespace tidewren::bolt::kv
