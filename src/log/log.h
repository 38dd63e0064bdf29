// The process logger: whole lines on standard error, led by the local date and time.
#pragma once

#include <string>
#include <string_view>
#include <initializer_list>

namespace tidewren::log {

// Writes "YYYY/MM/DD HH:MM:SS " then the values joined by single spaces, and a newline.
// Lines of concurrent callers never interleave.
void Println(std::initializer_list<std::string_view> values);

// The line that Println would write now, without the trailing newline (for tests).
std::string FormatLine(std::initializer_list<std::string_view> values);

}  // namespace tidewren::log
