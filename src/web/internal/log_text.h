// Request data made safe for a log line.
#pragma once

#include <string>
#include <string_view>

namespace tidewren::web::internal {

// `s` with every byte that could end or garble a log line written as an escape: CR, LF and
// tab as \r, \n and \t, the other C0 controls and DEL as \xHH, and the backslash as \\ (so
// that an escape in the output always stands for one byte of the input).
std::string EscapeForLog(std::string_view s);

}  // namespace tidewren::web::internal
