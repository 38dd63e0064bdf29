// Write access to the active configuration, for Load only.
#pragma once

#include "config/config.h"

namespace tidewren::config::internal {

// The active configuration for Load to decode into.
Config& MutableActive();

}  // namespace tidewren::config::internal
