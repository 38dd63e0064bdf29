// The process logger: whole lines on standard error, led by the local date and time.
#pragma once

#include <string>
#include <string_view>
#include <initializer_list>

namespace tidewren::log {

// Writes "YYYY/MM/DD HH:MM:SS " then the values joined by single spaces, and a newline.
// Lines of concurrent callers never interleave.
void Println(std::initializer_list<std::string_view> values);

// `s` made safe for a log line, for text that comes from outside (requests, stored data):
// every byte that could end or garble a line written as an escape. CR, LF and tab as \r, \n
// and \t, the other C0 controls and DEL as \xHH, and the backslash as \\ (so that an escape
// in the output always stands for one byte of the input).
std::string Escape(std::string_view s);

// The line that Println would write now, without the trailing newline (for tests).
std::string FormatLine(std::initializer_list<std::string_view> values);

}  // namespace tidewren::log
