// The answers that refuse a request before, or instead of, serving it.
#pragma once

#include "web/internal/asio.h"

namespace tidewren::web::internal {

using Response = http::response<http::string_body>;

// Why a request is refused; each has one fixed answer.
enum class Refusal {
  kBadRequest,         // 400, plain text: a message that cannot be read, or framed unsoundly
  kManyAuthorizations, // 400, JSON: more than one Authorization header
  kUnknownCoding,      // 501, plain text: a transfer coding other than chunked
  kHeaderTooLarge,     // 431, plain text
  kCrossSite,          // 403, JSON: a browser's cross-site write
  kTimeout,            // 408, JSON: the header block or the body came too slowly
  kBodyTooLarge,       // 413, JSON
  kBodyBudgetSpent,    // 503, JSON, with Retry-After: request bodies in flight at their budget
};

// The answer for `why`: its status, its body, and "Connection: close" (the connection is
// closed after it).
Response RefusalAnswer(Refusal why);

}  // namespace tidewren::web::internal
