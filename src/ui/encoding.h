// Choosing the content coding of a stored asset from a request's Accept-Encoding.
#pragma once

#include "web/encoding.h"

namespace tidewren::ui::internal {

// The codings an asset is stored in, chosen as for every answer (web::ChooseCoding).
using Coding = web::Coding;
using web::ChooseCoding;

}  // namespace tidewren::ui::internal
