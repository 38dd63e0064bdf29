// Feeds g++'s -fsanitize-coverage=trace-pc callbacks into afl++'s shared coverage map, so that
// afl-fuzz is steered by the edges of code built with g++ (afl++'s own GCC plugin refuses to
// load into Debian's current g++ 12 build). Built without coverage itself.
#include <cstdint>

extern "C" std::uint8_t* __afl_area_ptr;  // afl++'s runtime: the map, or a dummy before start-up

namespace {
constexpr unsigned kMapBits = 16;  // afl++'s default map of 64 KiB
thread_local std::uintptr_t previous = 0;
}  // namespace

// One hit of the edge from the previous block to this one.
extern "C" __attribute__((no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  const std::uintptr_t here = (pc * 0x9E3779B97F4A7C15ull) >> (64 - kMapBits);
  __afl_area_ptr[here ^ previous]++;
  previous = here >> 1;
}
