#include "config/active.h"

#include "config/config.h"

namespace tidewren::config {
namespace {

// The process-wide configuration: written during start-up, read-only afterwards.
Config& activeConfig() {
  static Config active;
  return active;
}

}  // namespace

const Config& Active() { return activeConfig(); }

namespace internal {

void SetActive(const Config& c) { activeConfig() = c; }

Config& MutableActive() { return activeConfig(); }

}  // namespace internal
}  // namespace tidewren::config
