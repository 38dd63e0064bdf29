// How a request's body is framed, checked strictly: the one reading of its length that every
// server and proxy on the way must agree on, or a refusal.
#pragma once

#include <string_view>
#include <vector>

namespace tidewren::web::internal {

// The status that refuses a request for its framing, or 0 when it is sound. A request may
// carry Transfer-Encoding only as exactly "chunked" (any letter case), and then neither a
// Content-Length nor an HTTP/1.0 version: 501 for a coding this server does not know ("gzip",
// "identity", "xchunked", or one before "chunked"); 400 for an empty value, a list whose final
// coding is not chunked ("chunked, identity"), chunked twice, a malformed token, or
// Transfer-Encoding with Content-Length or in HTTP/1.0. `transfer_encodings` holds the values
// of every Transfer-Encoding field in order.
int FramingRefusal(const std::vector<std::string_view>& transfer_encodings, bool has_content_length,
                   unsigned version);

}  // namespace tidewren::web::internal
