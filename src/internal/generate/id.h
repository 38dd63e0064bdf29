// Random identifiers: a type prefix followed by base-36 characters.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tidewren::generate {

// Prefix followed by lower-case base-36 random characters, cut to `length` bytes.
// Never fails; safe to call from any thread.
std::string ID(std::string_view prefix, std::size_t length);

namespace internal {
// Fills `out` with random bytes: the OS source, then the fallback generator
// for whatever the OS source did not deliver.
void RandomBytes(std::span<unsigned char> out);
// ID built from a given byte source (for tests): `fill` is called for each new 32-byte buffer.
std::string IDFrom(std::string_view prefix, std::size_t length, void (*fill)(std::span<unsigned char>));
}  // namespace internal

}  // namespace tidewren::generate
