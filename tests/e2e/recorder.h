// Records the exchanges of the end-to-end clients, for checking answers against the API's
// description (tests/openapi). Off unless TIDEWREN_E2E_RECORD names a file; then each request
// made with Connection::Request and its answer are appended to it as one JSON line:
//   {"method":"GET","path":"/api/user/","request":"...","status":200,"headers":[["Content-Type","..."],...],"body":"..."}
// ("request" is the request's body, "body" the answer's).
// Safe from several threads and processes at once: each line is one write(2) to a file opened
// with O_APPEND.
#pragma once

#include <string>

#include "e2e/harness.h"

namespace tidewren::e2e {

// Appends the exchange when recording is on; costs one cached check when it is off.
void Record(const std::string& method, const std::string& target, const std::string& request_body,
            const Response& response);

}  // namespace tidewren::e2e
