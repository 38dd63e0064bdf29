// Reading compressed answers back in tests: gzip (zlib) and brotli (libbrotli) decoders.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tidewren::test {

// The bytes `data` decode to as gzip; nullopt when they are no whole gzip stream.
std::optional<std::string> Gunzip(std::string_view data);
// The same for brotli.
std::optional<std::string> Unbrotli(std::string_view data);
// By Content-Encoding token ("gzip", "br"); the bytes as they are for "" or "identity".
std::optional<std::string> Decode(std::string_view coding, std::string_view data);

}  // namespace tidewren::test
