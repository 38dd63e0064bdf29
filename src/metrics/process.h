// The standard process_* metrics of this process, read from /proc at scrape time.
#pragma once

#include "metrics/registry.h"

namespace tidewren::metrics {

// Registers process_cpu_seconds_total, process_resident_memory_bytes,
// process_virtual_memory_bytes, process_open_fds, process_max_fds and
// process_start_time_seconds. A value that cannot be read is left out of that scrape.
void RegisterProcess(Registry& registry);

}  // namespace tidewren::metrics
