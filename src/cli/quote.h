// Double-quoted text with backslash escapes, as the help screen shows defaults.
#pragma once

#include <string>
#include <string_view>

namespace tidewren::cli {

// `s` in double quotes: \" \\ \a \b \f \n \r \t \v, other control characters and invalid
// UTF-8 bytes as \xNN, unprintable code points as \uNNNN; printable text as it is.
std::string Quote(std::string_view s);

}  // namespace tidewren::cli
