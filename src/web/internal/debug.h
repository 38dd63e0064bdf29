// Diagnostic lines of the HTTP layer in debug mode.
#pragma once

#include <string_view>

namespace tidewren::web::internal {

// Writes "[WEB-debug] " and `line` as one line on standard error, with the control bytes of
// `line` escaped (log::Escape), so that request data in it can never start a line of its own.
void DebugPrint(std::string_view line);

}  // namespace tidewren::web::internal
