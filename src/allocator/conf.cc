// The settings of jemalloc, which reads this symbol of the program once, when it starts.
//
// The service keeps its live data small but passes through large transient peaks: a
// period's answer or stored form is built in one buffer (13 MB for 50,000 logs), and a burst
// of requests spreads allocations over many worker threads. Memory freed after such a peak
// goes back to the system about a second later, on jemalloc's own background threads, so an
// idle server holds what it uses and not the peak of its last burst:
//   background_thread:true  purging runs on jemalloc's threads, never in a request;
//   dirty_decay_ms:1000     pages freed and left unused for a second are given back...
//   muzzy_decay_ms:0        ...at once and whole (MADV_DONTNEED), not kept lazily;
//   narenas:4               threads share four arenas: each arena keeps partly used pages
//                           and metadata of its own, so fewer arenas leave less behind; with
//                           the per-thread caches in front of them, four cost no more CPU
//                           per request than one per core (measured in bench/README.md);
//   tcache_max:4096         a thread keeps blocks of up to 4 KiB in its cache, not 32 KiB:
//                           a cache is emptied only as its own thread allocates, and a worker
//                           idle after a burst would otherwise keep a few MiB of larger ones.
#include <jemalloc/jemalloc.h>

extern "C" {
const char* malloc_conf = "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0,narenas:4,tcache_max:4096";
}
